#!/bin/sh
# Packs a static program into a release tarball: a folder named as the tarball with the program
# (stripped), the manual page, the licence and the players' README. The archive's bytes depend on
# its files alone: members sorted by name, owned by 0:0 with no names, every time the last
# commit's (SOURCE_DATE_EPOCH when set, else packaging/commit_time.sh's), modes fixed, and gzip
# keeping no name or time.
# Usage: tarball.sh OUTPUT.tar.gz PROGRAM STRIP SOURCE_DIR MANUAL (the page with its version)
set -eu
out=$1 program=$2 strip=$3 source=$4 manual=$5
name=$(basename "$out" .tar.gz)
stage=$(dirname "$out")/tarball
epoch=${SOURCE_DATE_EPOCH:-}
[ -n "$epoch" ] || epoch=$(sh "$source/packaging/commit_time.sh" "$source")

rm -rf "$stage"
mkdir -p "$stage/$name"
"$strip" --strip-all --remove-section=.comment -o "$stage/$name/tsedit" "$program"
cp "$manual" "$source/LICENSE" "$stage/$name/"
# The players' guide without what is for the sources: the section "Building it" (the demo it
# builds is not in the tarball), the line that points to it, and the lines that link to the
# developers' documents.
awk '/^## / { sources = $0 == "## Building it" }
  !sources && !/]\(doc\// && !/]\(#building-it\)/' "$source/README.md" >"$stage/$name/README.md"
chmod 0755 "$stage/$name" "$stage/$name/tsedit"
chmod 0644 "$stage/$name/tsedit.1" "$stage/$name/LICENSE" "$stage/$name/README.md"
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  --directory="$stage" "$name" | gzip -9n >"$out.part"
mv "$out.part" "$out"
rm -rf "$stage"
