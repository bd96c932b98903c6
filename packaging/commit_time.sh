#!/bin/sh
# Prints the time of the commit that the sources are (seconds since 1970), the one date of every
# archive of the release set: from packaging/commit_time where git archive filled it in (an
# export), otherwise from git (a clone). Fails, saying so, when neither knows it.
# Usage: commit_time.sh SOURCE_DIR
set -eu
source=$1
filled=$(sed -n '/^[0-9][0-9]*$/p' "$source/packaging/commit_time")
if [ -n "$filled" ]; then
  echo "$filled"
elif ! git -C "$source" log -1 --format=%ct 2>/dev/null; then
  echo "the commit's time is unknown: $source is neither a git clone nor an export made by" \
    "git archive of a commit (which fills in packaging/commit_time)" >&2
  exit 1
fi
