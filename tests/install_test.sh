#!/usr/bin/env bash
# cmake --install into a fresh prefix: exactly the programs, their manual pages, the README,
# HACKING.md and the sample; the installed vantor prints its usage line and renders the installed
# sample's orbit on a private Xvfb and without a display, the same frames.
# Usage: install_test.sh BUILD_DIR PROGRAM...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

expected=(share/doc/vantor/README.md share/doc/vantor/HACKING.md share/doc/vantor/knot.ply share/doc/vantor/orbit.bin
  share/doc/vantor/knot-splats.ply share/doc/vantor/knot-splats-orbit.bin)
for program in "$@"; do expected+=("bin/$program" "share/man/man1/$program.1.gz"); done
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" >&2 || fail "installed files differ from the expected ones (- expected, + installed)"
for program in "$@"; do [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"; done

usage=$("$prefix/bin/vantor") || fail "the installed vantor without arguments ended with status $?"
[ "$usage" = "./vantor model.ply [playback.bin]" ] || fail "usage line was '$usage'"

# The installed sample's orbit, rendered in an empty directory.
frames=$work/frames
mkdir "$frames"
doc=$prefix/share/doc/vantor
out=$(cd "$frames" && "$here/with-xvfb.sh" "$prefix/bin/vantor" "$doc/knot.ply" "$doc/orbit.bin") ||
  fail "playback of the installed sample ended with status $?"
cameras=$(($(stat -c %s "$doc/orbit.bin") / 128 - 1))
[ "$out" = "Playback images $cameras" ] || fail "playback printed '$out', expected 'Playback images $cameras'"
count=$(find "$frames" -name 'frame-*.png' | wc -l)
[ "$count" = "$cameras" ] || fail "$count frames written, expected $cameras"
for i in $(seq 0 $((cameras - 1))); do
  frame=$(printf '%s/frame-%06d.png' "$frames" "$i")
  [ "$(head -c 8 "$frame" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$frame is not a PNG"
done
# Every camera of the orbit sees the knot from elsewhere: blank frames would all be alike.
distinct=$(md5sum "$frames"/frame-*.png | cut -d' ' -f1 | sort -u | wc -l)
[ "$distinct" = "$cameras" ] || fail "only $distinct of $cameras frames differ from each other"
# Without a display, as the README's first playback runs: the same frames, byte for byte.
headless=$work/headless
mkdir "$headless"
out=$(cd "$headless" && env -u DISPLAY "$prefix/bin/vantor" "$doc/knot.ply" "$doc/orbit.bin") ||
  fail "playback of the installed sample without a display ended with status $?"
[ "$out" = "Playback images $cameras" ] || fail "playback without a display printed '$out'"
diff -r "$frames" "$headless" >&2 || fail "frames without a display differ from the window's"
# The installed vantor-path renders with the installed vantor beside it, found from its own
# directory, not from PATH.
if [ -x "$prefix/bin/vantor-path" ]; then
  env -u DISPLAY PATH=/usr/bin:/bin "$prefix/bin/vantor-path" render "$doc/knot.ply" "$doc/orbit.bin" \
    -o "$work/rendered" -j 3 || fail "the installed vantor-path render ended with status $?"
  diff -r "$frames" "$work/rendered" >&2 || fail "the installed vantor-path render's frames differ from playback's"
fi
echo "install_test: $(wc -l <"$work/installed") files installed as expected; $cameras frames rendered from the installed sample, with a window and without a display"
