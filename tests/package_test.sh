#!/usr/bin/env bash
# The Debian package: packed from BUILD_DIR by CPack (or given as FILE.deb), its Depends
# name the package of every library the binaries load, its files are the install rules'
# files under /usr, and the programs extracted from it run.
# Usage: package_test.sh (BUILD_DIR | FILE.deb) PROGRAM...
set -euo pipefail
source=$1
[[ $source == *.deb ]] || source=$(cd "$source" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

if [[ $source == *.deb ]]; then
  deb=$source
else
  (cd "$work" && cpack -G DEB --config "$source/CPackConfig.cmake" -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  deb=$(ls "$work"/cpack/vantor_*.deb)
fi

# Files: exactly what the install rules put under the prefix /usr.
expected=(usr/share/doc/vantor/README.md usr/share/doc/vantor/HACKING.md usr/share/doc/vantor/knot.ply usr/share/doc/vantor/orbit.bin
  usr/share/doc/vantor/knot-splats.ply usr/share/doc/vantor/knot-splats-orbit.bin)
for program in "$@"; do expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz"); done
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$work/files"
diff -u "$work/expected" "$work/files" >&2 || fail "package files differ from the install rules' (- expected, + packaged)"

# Depends: the package names, every alternative of each entry.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends field"
names() { tr ',|' '  ' | sed 's/([^)]*)//g; s/:[a-z0-9]*//g'; }
declare -A named
for name in $(names <<<"$depends"); do named[$name]=1; done

# What Depends pulls in on this machine: the installed packages reached through Depends and
# Pre-Depends, virtual names through the packages that provide them.
declare -A deps reached
while read -r package next; do deps[$package]+=" $next"; done < <(
  dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n' | awk -F'\t' '
    function names(field, out,   n, i, part) {
      gsub(/\([^)]*\)|:[a-z0-9]+/, "", field)
      n = split(field, part, /[,| ]+/)
      for (i = 1; i <= n; i++) if (part[i] != "") out[part[i]] = 1
    }
    { sub(/:.*/, "", $1); delete d; delete v; names($2, d); names($3, v)
      for (x in d) print $1, x
      for (x in v) print x, $1 }')
queue=("${!named[@]}")
while [ ${#queue[@]} -gt 0 ]; do
  package=${queue[-1]}
  unset 'queue[-1]'
  [ -n "${reached[$package]:-}" ] && continue
  reached[$package]=1
  for next in ${deps[$package]:-}; do
    [ -n "${reached[$next]:-}" ] || queue+=("$next")
  done
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for program in "$@"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
  ldd "$root/usr/bin/$program" >"$work/ldd.$program" || fail "ldd $program failed"
  ! grep 'not found' "$work/ldd.$program" >&2 || fail "$program needs libraries that are not found"
done

# The package that holds each library ldd lists, asked of dpkg once for all of them; a path
# may be known to dpkg under /usr or without it (merged /usr), or only as its link target.
declare -A owner
cat "$work"/ldd.* | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' | sort -u >"$work/paths"
while read -r path; do
  case $path in /usr/*) echo "${path#/usr}" ;; *) echo "/usr$path" ;; esac
  echo "$path"
  readlink -f "$path"
done <"$work/paths" | sort -u >"$work/candidates"
while read -r line; do
  packages=${line%%: /*}
  owner[${line#"$packages": }]=${packages%%[:,]*}
done < <(xargs dpkg -S <"$work/candidates" 2>/dev/null || true)
package_of() {
  local p
  for p in "$1" "${1#/usr}" "/usr$1" "$(readlink -f "$1")"; do
    [ -n "${owner[$p]:-}" ] && { echo "${owner[$p]}"; return 0; }
  done
  echo "package_test: no package holds $1" >&2
  return 1
}

for program in "$@"; do
  # Each library the program names itself: its package is in Depends.
  for lib in $(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v l="$lib" '$1 == l && $2 == "=>" {print $3}' "$work/ldd.$program")
    [ -n "$path" ] || fail "$program: ldd does not resolve $lib"
    package=$(package_of "$path") || exit 1
    [ -n "${named[$package]:-}" ] || fail "$program loads $lib from $package, which Depends ($depends) does not name"
  done
  # Every library ldd lists: its package is one that Depends pulls in.
  for path in $(awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' "$work/ldd.$program"); do
    package=$(package_of "$path") || exit 1
    [ -n "${reached[$package]:-}" ] || fail "$program loads $path from $package, which Depends does not pull in"
  done
done

usage=$("$root/usr/bin/vantor") || fail "the packaged vantor without arguments ended with status $?"
[ "$usage" = "./vantor model.ply [playback.bin]" ] || fail "usage line was '$usage'"
if [ -x "$root/usr/bin/vantor-path" ]; then
  "$root/usr/bin/vantor-path" --help >"$work/help" || fail "the packaged vantor-path --help ended with status $?"
  [ -s "$work/help" ] || fail "vantor-path --help printed nothing"
fi
echo "package_test: $(basename "$deb"): $(wc -l <"$work/files") files as the install rules say;" \
  "$(wc -l <"$work/paths") libraries, each from a package Depends pulls in; Depends: $depends"
