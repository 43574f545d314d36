#!/usr/bin/env bash
# windowssyntax.sh SRC-DIR FLAGS-FILE THIRD-PARTY-DIR: compiles every .cpp under SRC-DIR for
# 64-bit Windows with -fsyntax-only. FLAGS-FILE holds "dir D" and "def NAME" lines: the
# client's include directories (its own as -I, the others, Qt's, as system directories; the
# system's own, /usr/include, left out) and definitions. Exits 77 (skipped) without the cross
# compiler, non-zero when any source fails.
set -uo pipefail
src=$1
flags_file=$2
third_party=$3

cxx=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$candidate" >/dev/null; then
    cxx=$candidate
    break
  fi
done
if [ -z "$cxx" ]; then
  echo "SKIPPED: no MinGW-w64 cross compiler (Debian: g++-mingw-w64-x86-64-posix); the Windows code was not compiled"
  exit 77
fi

# What Qt's own Windows builds define for the code that uses it.
flags=(-std=c++20 -Wall -Wextra -Wno-unused-parameter -DUNICODE -D_UNICODE)
while read -r kind value; do
  case "$kind" in
    def) flags+=("-D$value") ;;
    dir)
      case "$value" in
        /usr/include | /usr/local/include) ;;
        "$src" | "$src"/*) flags+=("-I$value") ;;
        *) flags+=(-isystem "$value") ;;
      esac ;;
  esac
done <"$flags_file"
flags+=(-idirafter "$third_party")

# Debian's Qt 6.8 headers leave out Qt's Windows declarations; without them nothing that
# includes QtGui compiles for Windows, whatever our code says.
for ((i = 0; i < ${#flags[@]}; i++)); do
  dir=${flags[$i]}
  if [[ "$dir" == */QtGui && ! -f "$dir/qwindowdefs_win.h" ]]; then
    echo "SKIPPED: the Qt headers in $dir lack qwindowdefs_win.h (Qt's Windows declarations); the Windows code was not compiled"
    exit 77
  fi
done

mapfile -t sources < <(cd "$src" && find . -name '*.cpp' | sed 's|^\./||' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no sources under $src"; exit 1; }
echo "$cxx: ${#sources[@]} sources of $src for 64-bit Windows, syntax only"

failed=$(mktemp)
trap 'rm -f "$failed"' EXIT
export cxx src failed
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
  file=${@: -1}
  "$cxx" -fsyntax-only "${@:1:$#-1}" "$src/$file" 2>&1 || echo "$file" >>"$failed"
' _ "${flags[@]}"
if [ -s "$failed" ]; then
  echo "failed for Windows: $(sort "$failed" | tr '\n' ' ')"
  exit 1
fi
echo "all ${#sources[@]} sources compile for Windows"
