#!/bin/sh
# Installs the editor the two ways it is shipped, into temporary roots, and runs the installed
# program as a user would: --help, --version, a save file named as its argument, arguments it does
# not use, and Enter alone at the first prompt, which quits with exit code 0. The manual page must render without a warning, the Debian
# package must pass lintian at its pedantic level with not even an informational tag left, and
# the Windows zip must hold what a Windows player needs.
# Usage: package_test.sh BUILD_DIR CMAKE CPACK VERSION
set -eu
build=$1 cmake=$2 cpack=$3 version=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

expect_quit() { # the installed program, Enter alone
  out=$(printf '\n' | "$1") || fail "$1 exited with $?"
  case $out in
    *"OR PRESS ENTER TO QUIT"*) ;;
    *) fail "$1 did not show the prompt" ;;
  esac
}

expect_arguments() { # --help and --version answer without a session; anything else starts one
  out=$root/out err=$root/err
  printf 'GAME.SV1\n' | "$1" --version >"$out" 2>"$err" || fail "--version exited with $?"
  [ "$(head -n 1 "$out")" = "tsedit $version" ] || fail "--version printed $(cat "$out")"
  grep -q '^Copyright (C) [0-9]* the tsedit authors\.$' "$out" || fail "--version: no copyright"
  grep -q '^License MIT: ' "$out" || fail "--version: no licence"
  [ ! -s "$err" ] || fail "--version wrote to standard error"
  printf 'GAME.SV1\n' | "$1" --help >"$out" 2>"$err" || fail "--help exited with $?"
  [ "$(head -n 1 "$out")" = "Usage: tsedit [--no-backup] [--] [SAVE-FILE]" ] ||
    fail "--help: no usage"
  ! grep -q 'SAVE FILE EDITOR' "$out" || fail "--help started a session"
  [ "$(tail -n 1 "$out")" = "See the manual: man tsedit, or man ./tsedit.1 from a release tarball." ] ||
    fail "--help does not end with both ways to the manual"
  ! grep -qi 'drop' "$out" || fail "--help tells of dropping a file, which Linux does not do"
  awk 'length > 80 { exit 1 }' "$out" || fail "--help has a line wider than 80 columns"
  ! grep -q 'https\?:' "$out" || fail "--help shows an address"
  [ ! -s "$err" ] || fail "--help wrote to standard error"
  if "$1" --help >/dev/full 2>/dev/null; then fail "--help onto a full disk exited with 0"; fi

  # A name answers the first prompt; GAME.SV9 leads to no file.
  code=0
  printf '\n' | "$1" GAME.SV9 >"$out" 2>"$err" || code=$?
  [ "$code" -eq 255 ] || fail "a name leading to no file, then Enter: exit code $code"
  grep -q '^CANNOT FIND FILE GAME.SV9 TRY AGAIN' "$out" || fail "a name given was not looked for"
  [ ! -s "$err" ] || fail "a name given: stderr has $(cat "$err")"

  note="tsedit: more than one save file named
tsedit: none of the arguments was used (see tsedit --help)"
  printf '\n' | "$1" >"$root/plain" || fail "$1 exited with $?"
  printf '\n' | "$1" GAME.SV1 GAME.SV2 >"$out" 2>"$err" || fail "two names: exit code $?"
  cmp -s "$root/plain" "$out" || fail "two names changed the session's output"
  printf '%s\n' "$note" | cmp -s - "$err" || fail "two names: stderr has $(cat "$err")"
}

"$cmake" --install "$build" --prefix "$root/prefix" >/dev/null
test -x "$root/prefix/bin/tsedit" || fail "no bin/tsedit"
expect_quit "$root/prefix/bin/tsedit"
expect_arguments "$root/prefix/bin/tsedit"

page=$root/prefix/share/man/man1/tsedit.1.gz
test -f "$page" || fail "no compressed manual page"
for device in utf8 ascii; do
  gzip -dc "$page" | groff -man -T"$device" -ww -z >"$root/groff" 2>&1 || fail "groff: $?"
  [ ! -s "$root/groff" ] || { cat "$root/groff"; fail "the manual page warns in $device"; }
done
gzip -dc "$page" | grep -q '^\.SH ENVIRONMENT$' || fail "the manual page has no ENVIRONMENT"
gzip -dc "$page" | head -n 1 | grep -q "^\.TH TSEDIT 1 [0-9-]* \"tsedit $version\" " ||
  fail "the manual page's header does not give the version $version"
gzip -dc "$root/prefix/share/doc/tsedit/changelog.gz" | head -n 1 |
  grep -q "^tsedit ($version) " || fail "the changelog's last entry is not for $version"

(cd "$root" && "$cpack" --config "$build/CPackConfig.cmake" -B "$root/pkg" >/dev/null)
deb=$(ls "$root"/pkg/*.deb)
dpkg-deb --contents "$deb" >"$root/contents"
for file in bin/tsedit share/man/man1/tsedit.1.gz share/doc/tsedit/copyright \
            share/doc/tsedit/changelog.gz; do
  grep -q " \./usr/$file\$" "$root/contents" || fail "the package lacks /usr/$file"
done
# dpkg into a root of its own, with an empty package database there. dpkg refuses to run without
# ldconfig and start-stop-daemon on the search path, which lie in the sbin folders that a user's
# search path does not have.
mkdir -p "$root/installed/var/lib/dpkg/updates" "$root/installed/var/lib/dpkg/info"
touch "$root/installed/var/lib/dpkg/status"
PATH=$PATH:/usr/sbin:/sbin dpkg --root="$root/installed" --force-not-root --force-depends --force-script-chrootless \
  --log=/dev/null --install "$deb" >/dev/null
expect_quit "$root/installed/usr/bin/tsedit"

# The Windows zip, from the Windows build that TSEDIT_WINDOWS_BUILD names (make windows): one
# folder with tsedit.exe, README.txt and LICENSE.txt, the documents with CR LF line ends and no
# link to a file that the zip lacks.
skip=
windows=${TSEDIT_WINDOWS_BUILD:-}
if [ -n "$windows" ] && [ -f "$windows/app/tsedit.exe" ]; then
  (cd "$root" && "$cpack" --config "$windows/CPackConfig.cmake" -B "$root/zip" >/dev/null)
  zip=$(ls "$root"/zip/*.zip)
  mkdir "$root/unzipped"
  unzip -q "$zip" -d "$root/unzipped"
  folder=$root/unzipped/$(basename "$zip" .zip)
  [ "$(ls -A "$root/unzipped" | tr '\n' ' ')" = "$(basename "$zip" .zip) " ] ||
    fail "the zip is not one folder"
  [ "$(ls -A "$folder" | tr '\n' ' ')" = "LICENSE.txt README.txt tsedit.exe " ] ||
    fail "the zip holds $(ls -A "$folder" | tr '\n' ' ')"
  cr=$(printf '\r')
  for doc in README.txt LICENSE.txt; do
    [ "$(grep -c "$cr\$" "$folder/$doc")" -eq "$(wc -l <"$folder/$doc")" ] ||
      fail "$doc has lines without CR LF"
  done
  ! grep -q '\.md\|](\|tsedit(1)\|man tsedit' "$folder/README.txt" ||
    fail "README.txt points to what the zip lacks"
  grep -q "^tsedit $version for Windows" "$folder/README.txt" || fail "README.txt: no version"
else
  skip="no tsedit.exe in '$windows' (make windows builds it): the zip was not checked"
fi

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed; every other check passed"
  exit 77
fi
lintian --no-cfg --pedantic --display-info --fail-on info "$deb" >"$root/lintian" 2>&1 ||
  { cat "$root/lintian"; fail "lintian"; }
[ -z "$skip" ] || { echo "SKIP: $skip; every other check passed"; exit 77; }
echo "1 passed, 0 failed"
