#!/bin/sh
# Runs a Windows program under wine in the prefix that WINEPREFIX names (made when missing): the
# Windows build's emulator, and the tests' way of starting tsedit.exe. The first run starts one
# wine server for the prefix and keeps it (`wineserver -k` stops it), so that every later start
# takes milliseconds, and starts wine's services with no hold on anyone's output: a service
# outlives the program, and a reader of the program's output would wait for it. A new prefix is
# made first, and wine is waited for until it is done with it (wineserver -w: every program of the
# making ended, the registry written out): a program started while the prefix was still being
# made could end with no output at all. The tests run this first, as a fixture, with wineboot.
#
# wine takes the names it passes between Windows and Linux (arguments, file names) in the code page
# of the locale: under C or POSIX, a name beyond ASCII would be mangled. Every wine here runs in
# C.UTF-8, which Debian always has, whatever locale the caller has.
#
# Every wine program here runs with the addresses of its process not randomised (setarch -R).
# Wine's loader (wine64) sits at a fixed address, 0x7d000000, and must map Windows' shared user
# data at 0x7ffe0000, 50 MiB above it; with no preloader to reserve that page first (Debian's wine
# has none), the kernel may have put the loader's heap there, which it places anywhere in the GiB
# above the program (Linux 6.9 and later). Then wine ends at once with exit code 1 and nothing
# shown ("failed to map the shared user data: c0000018", an error that WINEDEBUG=-all hides):
# about one start in several thousand, one run of the wine tests in thirty. Not randomised, the
# heap begins right after the loader, every time.
set -eu
export LC_ALL=C.UTF-8
personality=$(cat /proc/self/personality 2>/dev/null) || personality=40000 # ADDR_NO_RANDOMIZE
# Where seccomp refuses personality() (Docker), run randomised: that start failure can come back.
if [ $((0x$personality & 0x40000)) -eq 0 ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R /bin/sh "$0" "$@"
fi
mkdir -p "$WINEPREFIX"
# shellcheck disable=SC2016 # the inner shell reads WINEPREFIX from the environment
flock -o "$WINEPREFIX" sh -c '
  if [ ! -f "$WINEPREFIX/system.reg" ]; then wine wineboot --init && wineserver -w; fi
  if wineserver -p; then wine wineboot; fi' </dev/null >/dev/null 2>&1
exec wine "$@"
