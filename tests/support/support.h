// The tests' support, for the tests that run the built editor from outside: its folder, the runner
// and its environments, the texts of a session, the save-file layout and images. Nothing here
// includes the editor's own headers (the in-process runner, inprocess.h, is the one that does).
#pragma once

#include "check.h"
#include "layout.h"
#include "pseudo_terminal.h"
#include "runner.h"
#include "saveimage.h"
#include "screens.h"
#include "terminal.h"
#include "text.h"
#include "trace.h"
#include "workspace.h"
