#!/bin/sh
# The release set built twice from one commit, as differently as two builders could: once in a
# clone, under umask 022 in UTC, and once from that clone's source tarball (an export, without
# git), unpacked into another folder at another depth, under umask 077 and nine hours east of
# UTC (Tokyo's time), by another user: as root, the second build is nobody's. Every file that both
# make has the same bytes; the clone's set has the source tarball too, with the commit's time
# filled in, and the export says in one line that it made none. The export's Debian package passes
# lintian. The commit is the one checked out (HEAD): changes not committed are not in it. A test
# that does not run as root cannot build as another user: both builds are then its user's, and
# once every other check has passed the test says so and counts as skipped.
# Usage: dist_test.sh SOURCE_DIR
set -eu
source=$1

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

command -v git >/dev/null || skip "git is not installed"
commit=$(git -C "$source" rev-parse --verify -q HEAD) ||
  skip "$source is not a git clone: there is no source tarball to build from"
for program in aarch64-linux-gnu-g++ x86_64-w64-mingw32-g++-posix dpkg-shlibdeps zip; do
  command -v "$program" >/dev/null || skip "$program is not installed: make dist cannot run"
done
# The builds take nothing from the make that runs the tests: the date is their own to find.
unset SOURCE_DATE_EPOCH MAKEFLAGS MAKELEVEL MFLAGS
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
echo "the release set of commit $commit"

clone=$root/clone/tsedit
git clone -q --no-checkout "$source" "$clone"
git -C "$clone" fetch -q "$source" HEAD
git -C "$clone" checkout -q --detach FETCH_HEAD
(cd "$clone" && umask 022 && TZ=UTC0 make dist) >"$root/clone.log" 2>&1 ||
  { tail -n 40 "$root/clone.log"; fail "make dist in a clone"; }
version=$(sed -n '/^project/s/.* VERSION \([0-9.]*\) .*/\1/p' "$clone/CMakeLists.txt")
sources=tsedit-$version.tar.gz
[ -f "$clone/build/dist/$sources" ] || fail "make dist in a clone made no $sources"
grep -q " $sources\$" "$clone/build/dist/SHA256SUMS" || fail "SHA256SUMS does not list $sources"

export=$root/export/an/other/depth
mkdir -p "$export"
tar -xzf "$clone/build/dist/$sources" -C "$export"
export=$export/tsedit-$version
[ ! -e "$export/.git" ] || fail "$sources holds .git"
time=$(git -C "$clone" log -1 --format=%ct)
[ "$(tail -n 1 "$export/packaging/commit_time")" = "$time" ] ||
  fail "$sources does not hold the commit's time $time in packaging/commit_time"
# The second builder: nobody, when root can hand the export over (its folders and a home of its
# own); otherwise this user.
as_builder=
another=
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || fail "no setpriv (util-linux) to build as nobody"
  mkdir "$root/home"
  chown -R 65534:65534 "$root/export" "$root/home"
  chmod 0711 "$root"
  as_builder="setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$root/home"
  another=yes
fi
# shellcheck disable=SC2086 # as_builder is a command and its words
$as_builder sh -c 'cd "$1" && umask 077 && TZ=JST-9 make dist' sh "$export" >"$root/export.log" 2>&1 ||
  { tail -n 40 "$root/export.log"; fail "make dist from $sources"; }
[ "$(grep -c "^$sources not made: " "$root/export.log")" = 1 ] ||
  { cat "$root/export.log"; fail "the export does not say once that $sources was not made"; }
[ ! -e "$export/build/dist/$sources" ] || fail "the export made a $sources"

grep -v " $sources\$" "$clone/build/dist/SHA256SUMS" >"$root/expected"
if ! cmp -s "$root/expected" "$export/build/dist/SHA256SUMS"; then
  diff "$root/expected" "$export/build/dist/SHA256SUMS" || true
  fail "the release sets differ (above: the clone's sums, then the export's)"
fi
cat "$clone/build/dist/SHA256SUMS"

if ! command -v lintian >/dev/null; then
  skip "lintian is not installed: the package made under umask 077 was not checked; every other check passed"
fi
lintian --no-cfg --pedantic --display-info --fail-on info "$export"/build/dist/*.deb \
  >"$root/lintian" 2>&1 || { cat "$root/lintian"; fail "lintian, on the package made under umask 077"; }
[ -n "$another" ] || skip "not root: both builds were this user's, so a builder's own uid and gid" \
  "were not tried (as root the second build is nobody's); every other check passed"
echo "1 passed, 0 failed"
