#!/bin/sh
# Installs the editor the two ways it is shipped, into temporary roots, and runs the installed
# program once: Enter alone at the first prompt quits with exit code 0.
# Usage: package_test.sh BUILD_DIR CMAKE CPACK
set -eu
build=$1 cmake=$2 cpack=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

expect_quit() { # the installed program, Enter alone
  out=$(printf '\n' | "$1") || { echo "FAIL: $1 exited with $?"; exit 1; }
  case $out in
    *"OR PRESS ENTER TO QUIT"*) ;;
    *) echo "FAIL: $1 did not show the prompt"; exit 1 ;;
  esac
}

"$cmake" --install "$build" --prefix "$root/prefix" >/dev/null
test -x "$root/prefix/bin/tsedit" || { echo "FAIL: no bin/tsedit"; exit 1; }
test -f "$root/prefix/share/man/man1/tsedit.1" || { echo "FAIL: no man page"; exit 1; }
expect_quit "$root/prefix/bin/tsedit"

(cd "$root" && "$cpack" --config "$build/CPackConfig.cmake" -B "$root/pkg" >/dev/null)
deb=$(ls "$root"/pkg/*.deb)
dpkg-deb --contents "$deb" >"$root/contents"
grep './usr/bin/tsedit$' "$root/contents" >/dev/null || { echo "FAIL: deb lacks tsedit"; exit 1; }
grep './usr/share/man/man1/tsedit.1' "$root/contents" >/dev/null ||
  { echo "FAIL: deb lacks the man page"; exit 1; }
# dpkg into a root of its own, with an empty package database there.
mkdir -p "$root/installed/var/lib/dpkg/updates" "$root/installed/var/lib/dpkg/info"
touch "$root/installed/var/lib/dpkg/status"
dpkg --root="$root/installed" --force-not-root --force-depends --force-script-chrootless \
  --log=/dev/null --install "$deb" >/dev/null
expect_quit "$root/installed/usr/bin/tsedit"
echo "1 passed, 0 failed"
