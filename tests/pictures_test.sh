#!/usr/bin/env bash
# The README's pictures of the looks (samples/look-*.png) are what this build makes of them
# (scripts/pictures --check), and the check sees a picture that is not: a copy of the tree
# with one picture's byte changed fails it, naming that picture. Usage: pictures_test.sh
# BUILD SOURCE
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source/scripts/pictures" --check --build "$build" ||
  { echo "pictures_test: the committed pictures are not what the renderer makes" >&2; exit 1; }

# The same check in a copy whose look-faces.png has one byte changed.
mkdir -p "$work/tree/tests"
cp -r "$source/scripts" "$source/samples" "$work/tree/"
cp "$source/tests/with-xvfb.sh" "$work/tree/tests/"
picture=$work/tree/samples/look-faces.png
size=$(stat -c %s "$picture")
printf '\x00' | dd of="$picture" bs=1 seek=$((size / 2)) conv=notrunc status=none
if cmp -s "$picture" "$source/samples/look-faces.png"; then
  printf '\x01' | dd of="$picture" bs=1 seek=$((size / 2)) conv=notrunc status=none
fi
status=0
"$work/tree/scripts/pictures" --check --build "$build" >"$work/out" 2>&1 || status=$?
cat "$work/out"
[ "$status" = 1 ] || { echo "pictures_test: a changed picture passed the check (status $status)" >&2; exit 1; }
grep -q 'samples/look-faces.png is not what the renderer makes' "$work/out" ||
  { echo "pictures_test: the check does not name the changed picture" >&2; exit 1; }
if grep -q 'look-lit.png\|look-cloud.png\|look-z-up.png' "$work/out"; then
  echo "pictures_test: the check names a picture that did not change" >&2
  exit 1
fi
echo "pictures_test: the pictures are the renderer's, and a changed one is caught"
