#!/usr/bin/env bash
# The manual pages render without a warning, through groff with every warning on and,
# where man-db is installed, through man as a reader sees them. Usage: man_test.sh PAGE...
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for page in "$@"; do
  LC_ALL=C.UTF-8 groff -ww -b -z -t -man -Tutf8 "$page" 2>"$work/groff" ||
    { cat "$work/groff" >&2; echo "man_test: groff failed on $page" >&2; exit 1; }
  [ ! -s "$work/groff" ] || { cat "$work/groff" >&2; echo "man_test: groff warns on $page" >&2; exit 1; }
  if command -v man >/dev/null; then
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/text" 2>"$work/man"
    [ ! -s "$work/man" ] || { cat "$work/man" >&2; echo "man_test: man warns on $page" >&2; exit 1; }
    grep -q '^NAME' "$work/text" || { echo "man_test: $page has no NAME section" >&2; exit 1; }
  fi
done
echo "man_test: $# pages render without warnings"
