#!/usr/bin/env bash
# The many-machine recipe of vantor-path(1), run as written through GNU parallel against
# an sshd of this test's own on 127.0.0.1, its two names standing for two machines; its
# frames must be those of vantor-path render, at the frame size of this shell (which --env
# carries), and a part that fails must leave the cleanup run and join naming it. Needs root
# (sshd's privilege separation).
# Usage: parallel_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
fail() { echo "parallel_test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "parallel_test: skipped, sshd needs root here" >&2
  exit 77
fi
for tool in /usr/sbin/sshd ssh ssh-keygen parallel rsync; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done

work=$(mktemp -d)
# The sources are reached through a link named as a release unpacked in /tmp would be
# (/tmp/vantor-0.2...), so that the mesh's path starts as the recipe's work folder does:
# only the work folder itself may be rewritten.
unpacked=$(mktemp -d /tmp/vantor-0.2.XXXXXX)
ln -s "$source" "$unpacked/vantor"
source=$unpacked/vantor
sshd_pid=
cleanup() {
  [ -z "$sshd_pid" ] || { kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null || true; }
  rm -rf "$work" "$unpacked"
}
trap cleanup EXIT

# The recipe: the first code block of the manual page's section on many machines.
recipe=$(awk '/^# MANY MACHINES/ { section = 1; next }
              /^# / { section = 0 }
              section && /^```/ { if (inside) exit; inside = 1; next }
              inside { gsub(/\\\\/, "\\"); print }' "$source/man/vantor-path.1.scd")
[ -n "$recipe" ] || fail "no recipe in the MANY MACHINES section of man/vantor-path.1.scd"
# The README shows the same commands.
while IFS= read -r line; do
  grep -qF -- "$line" "$source/README.md" || fail "README.md does not show: $line"
done <<<"$recipe"

# The machines' names and the mesh's path, as this machine has them, and a shorter path, so
# that a 2-core CI machine running a sanitized build gets through it in time. The work
# folder is rewritten where it stands as a word (followed by a blank, a slash or the
# line's end), and the mesh's path goes in last, so that no rewrite reaches it.
mesh="$source/samples/knot.ply"
recipe=${recipe//-n 480/-n 96}
recipe=${recipe//8\/alpha,8\/beta/2\/127.0.0.1,2\/localhost}
recipe=${recipe//alpha,beta/127.0.0.1,localhost}
recipe=$(sed -E "s#/tmp/vantor( |/|\$)#$work/remote\\1#g" <<<"$recipe")
case $recipe in *alpha* | *beta* | */tmp/vantor*) fail "recipe not adapted: $recipe" ;; esac
recipe=${recipe//\/data\/city.ply/$mesh}
case ${recipe//$mesh/} in */data/*) fail "recipe not adapted: $recipe" ;; esac

# An sshd on a free port of 127.0.0.1 that lets this user in with a key of the test's own,
# and gives its sessions the built programs on PATH (and no display: the viewers play
# offscreen).
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/id"
cp "$work/id.pub" "$work/authorized_keys"
mkdir -p /run/sshd
session_env="PATH=$build:/usr/bin:/bin"
# A sanitized build's options (scripts/sanitize) reach the viewers on the "remote" side too.
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
  [ -z "${!name:-}" ] || session_env+=" $name=${!name}"
done
for attempt in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
SetEnv $session_env
EOF
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 300); do
    grep -q 'Server listening' "$work/sshd.log" && break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q 'Server listening' "$work/sshd.log" && break
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
done
[ -n "$sshd_pid" ] || { cat "$work/sshd.log" >&2; fail "sshd did not start"; }
echo "[127.0.0.1]:$port,[localhost]:$port $(cat "$work/host_key.pub")" >"$work/known_hosts"
cat >"$work/ssh_config" <<EOF
Host *
  Port $port
  IdentityFile $work/id
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
export PARALLEL_SSH="ssh -F $work/ssh_config"
# parallel keeps its own files under HOME.
export HOME="$work/home"
mkdir -p "$HOME" "$work/here"
export PATH="$build:$PATH"

cd "$work/here"
echo "$recipe" >recipe.sh
# A frame size of the path's aspect other than the viewer's own, which must reach the viewers
# on the "remote" side, whose sessions do not have it.
export VANTOR_FRAME_SIZE=320x240
bash -euo pipefail recipe.sh >"$work/recipe.log" 2>&1 || { cat "$work/recipe.log" >&2; fail "the recipe failed"; }
file frames/frame-000000.png | grep -q ' 320 x 240,' ||
  fail "the frames are not the size asked for: $(file frames/frame-000000.png)"

# The frames are those of one render on this machine, and nothing is left on the "remote"
# side.
vantor-path render "$mesh" path.bin -o "$work/rendered" -j 4
diff -r frames "$work/rendered" >/dev/null || fail "the recipe's frames differ from render's"
count=$(ls frames | wc -l)
expected=$(( ($(stat -c %s path.bin) / 128) - 1 ))
[ "$count" -eq "$expected" ] || fail "$count frames for $expected cameras"
[ ! -e "$work/remote" ] || fail "the remote work folder is still there"

# A part that fails on its machine (a file where its folder would go): the recipe's last
# three commands, as they are, still clean up, and join names the part.
rm -rf frames parts
vantor-path split path.bin --parts 4 -o parts
mkdir -p "$work/remote/parts"
: >"$work/remote/parts/part-0002-of-0004-from-000048"
sed -n '/^parallel -S [0-9]/,$p' recipe.sh >rest.sh
set +e
bash -euo pipefail rest.sh >"$work/failed.log" 2>&1
status=$?
set -e
[ ! -e "$work/remote" ] || fail "a failed part kept the cleanup from running"
[ "$status" -ne 0 ] || fail "the recipe succeeded with a part that failed"
grep -q "^Error: part .*/part-0002-of-0004-from-000048.bin has no frames folder" "$work/failed.log" ||
  { cat "$work/failed.log" >&2; fail "join did not name the failed part"; }
echo "parallel_test: the recipe rendered $count frames over ssh, the same as render's"
