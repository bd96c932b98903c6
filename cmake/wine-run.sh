#!/bin/sh
# Runs a Windows program under wine in the prefix that WINEPREFIX names (made when missing): the
# Windows build's emulator, and the tests' way of starting tsedit.exe. The first run starts one
# wine server for the prefix and keeps it (`wineserver -k` stops it), so that every later start
# takes milliseconds, and starts wine's services with no hold on anyone's output: a service
# outlives the program, and a reader of the program's output would wait for it.
set -eu
mkdir -p "$WINEPREFIX"
flock -o "$WINEPREFIX" sh -c 'if wineserver -p; then wine wineboot; fi' </dev/null >/dev/null 2>&1
exec wine "$@"
