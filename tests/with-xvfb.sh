#!/usr/bin/env bash
# Runs one command on a private Xvfb server, so that tests running side by side
# never share windows, focus or input. Usage: with-xvfb.sh command [args...]
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# -displayfd makes the server pick a free display number and report it when ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 600); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "Xvfb did not report a display within 30 s" >&2; kill "$xvfb"; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
