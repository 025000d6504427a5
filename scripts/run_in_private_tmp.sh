#!/usr/bin/env bash
# Runs a command with a temporary folder of its own (TMPDIR, and TEST_TMPDIR
# for GoogleTest) and fails, naming them, when the command leaves files there:
# a test must remove what it makes, on success and on failure.  The folder is
# new for each run, so other programs' files never count against the tests.
# Usage: run_in_private_tmp.sh LABEL COMMAND [ARG...]
# The result is the command's when it failed, else 1 when something was left,
# else 0.  The folder is removed afterwards either way.
set -uo pipefail
label=$1
shift
outer=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$outer/corvane-$label.XXXXXX") || exit 2
# Open to every user as the system's temporary folder is: some tests hand
# their folders to an unprivileged child process.
chmod 1777 "$tmp"
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT

listing() { (cd "$tmp" && find . -mindepth 1 -print | LC_ALL=C sort); }

before=$(listing)
TMPDIR=$tmp TEST_TMPDIR=$tmp "$@"
result=$?
after=$(listing)
left=$(LC_ALL=C comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed '/^$/d')
if [ -n "$left" ]; then
  echo "$label: tests left these in the temporary folder:" >&2
  # A left folder is named once, with the number of files in it.
  declare -A named
  while IFS= read -r entry; do
    parent=$entry
    inside=
    while [ "$parent" != . ] && [ -z "$inside" ]; do
      parent=$(dirname "$parent")
      [ -n "${named[$parent]:-}" ] && inside=1
    done
    [ -n "$inside" ] && continue
    if [ -d "$tmp/$entry" ] && [ ! -L "$tmp/$entry" ]; then
      named[$entry]=1
      echo "  ${entry#./}/ (files in it: $(find "$tmp/$entry" -type f | wc -l))" >&2
    else
      echo "  ${entry#./}" >&2
    fi
  done <<<"$left"
  [ "$result" -ne 0 ] || result=1
fi
exit "$result"
