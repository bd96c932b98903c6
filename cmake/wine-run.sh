#!/bin/sh
# Runs a Windows program under wine in the prefix that WINEPREFIX names (made when missing): the
# Windows build's emulator, and the tests' way of starting tsedit.exe. The first run starts one
# wine server for the prefix and keeps it (`wineserver -k` stops it), so that every later start
# takes milliseconds, and starts wine's services with no hold on anyone's output: a service
# outlives the program, and a reader of the program's output would wait for it. A new prefix is
# made first, and wine is waited for until it is done with it (wineserver -w: every program of the
# making ended, the registry written out): a program started while the prefix was still being
# made could end with no output at all. The tests run this first, as a fixture, with wineboot.
# wine takes the names it passes between Windows and Linux (arguments, file names) in the code page
# of the locale: under C or POSIX, a name beyond ASCII would be mangled. Every wine here runs in
# C.UTF-8, which Debian always has, whatever locale the caller has.
set -eu
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
# shellcheck disable=SC2016 # the inner shell reads WINEPREFIX from the environment
flock -o "$WINEPREFIX" sh -c '
  if [ ! -f "$WINEPREFIX/system.reg" ]; then wine wineboot --init && wineserver -w; fi
  if wineserver -p; then wine wineboot; fi' </dev/null >/dev/null 2>&1
exec wine "$@"
