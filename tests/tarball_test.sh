#!/bin/sh
# A release tarball as a player gets it: one folder of the tarball's name with the program, its
# manual page, the licence and the README, owned by root with the last commit's time; the program
# static and position-independent (static-pie: no loader, no library), and run in an empty root:
# --version, and Enter alone at the first prompt, which quits with exit code 0. The aarch64
# program runs under qemu-aarch64-static, copied into the root beside it (started by name: no
# binfmt handler).
# Usage: tarball_test.sh TARBALL VERSION ARCH
set -eu
tarball=$1 version=$2 arch=$3
name=$(basename "$tarball" .tar.gz)

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

[ -f "$tarball" ] || skip "no $tarball: make linux-$arch builds it"
[ "$(id -u)" = 0 ] || skip "chroot needs root: the program is not tried in an empty root"
# chroot lies in an sbin folder, which a user's search path lacks (CI runs with such a path too).
PATH=$PATH:/usr/sbin:/sbin
command -v chroot >/dev/null || skip "chroot is not installed: the program is not tried in an empty root"
qemu=
if [ "$arch" != "$(uname -m)" ]; then
  qemu=$(command -v "qemu-$arch-static") || skip "qemu-$arch-static is not installed"
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

tar -tvzf "$tarball" | awk '{ print $1, $2, $6 }' >"$root/members"
cat >"$root/expected" <<END
drwxr-xr-x 0/0 $name/
-rw-r--r-- 0/0 $name/LICENSE
-rw-r--r-- 0/0 $name/README.md
-rwxr-xr-x 0/0 $name/tsedit
-rw-r--r-- 0/0 $name/tsedit.1
END
cmp -s "$root/expected" "$root/members" || { cat "$root/members"; fail "the tarball's members"; }
tar -xzf "$tarball" -C "$root"
program=$root/$name/tsedit
# The README links only to what the tarball holds: its own sections and the licence. It has
# nothing of what is for the sources (building, the demo that make run makes), and it names the
# manual page beside it.
links=$(grep -o '](\([^)#]*\)' "$root/$name/README.md" | sed 's/^](//' | sort -u)
for link in $links; do
  [ -e "$root/$name/$link" ] || fail "the README links to $link, which the tarball does not hold"
done
anchors=$(grep -o '](#[^)]*)' "$root/$name/README.md" | sed 's/^](#//; s/)$//' | sort -u)
for anchor in $anchors; do
  grep -qi "^#* $(echo "$anchor" | sed 's/-/[ -]/g')\$" "$root/$name/README.md" ||
    fail "the README links to its section #$anchor, which it does not have"
done
! grep -q 'make run\|make test\|demo' "$root/$name/README.md" ||
  fail "the README tells of make or of the demo that it makes"
grep -qF 'man ./tsedit.1' "$root/$name/README.md" || fail "the README does not name man ./tsedit.1"
head -n 1 "$root/$name/tsedit.1" | grep -q "^\.TH TSEDIT 1 [0-9-]* \"tsedit $version\" " ||
  fail "the manual page's header does not give the version $version"

case $arch in
  x86_64) machine="X86-64" ;;
  aarch64) machine="AArch64" ;;
  *) fail "no machine known for $arch" ;;
esac
readelf -h "$program" | grep -q "Machine: *.*$machine" || fail "not an $arch program"
readelf -h "$program" | grep -q "Type: *DYN" || fail "not a position-independent program (static-pie)"
! readelf -lW "$program" | grep -q INTERP || fail "the program names a loader"
! readelf -dW "$program" | grep -q NEEDED || fail "the program needs a shared library"
! readelf -SW "$program" | grep -q "\.symtab\|\.comment\|\.debug" || fail "the program is not stripped"

empty=$root/empty
mkdir "$empty"
cp "$program" "$empty/tsedit"
run=/tsedit
if [ -n "$qemu" ]; then
  cp "$qemu" "$empty/qemu-$arch-static"
  run="/qemu-$arch-static /tsedit"
fi
# shellcheck disable=SC2086
out=$(chroot "$empty" $run --version) || fail "--version exited with $?"
first=$(printf '%s\n' "$out" | head -n 1)
[ "$first" = "tsedit $version" ] || fail "--version printed $out"
# shellcheck disable=SC2086
out=$(printf '\n' | chroot "$empty" $run) || fail "Enter alone: exit code $?"
case $out in
  *"OR PRESS ENTER TO QUIT"*) ;;
  *) fail "the prompt was not shown in an empty root" ;;
esac
echo "1 passed, 0 failed"
