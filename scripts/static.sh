#!/usr/bin/env bash
# Static checks of the product code: the folders' include graph (no cycle
# between folders), the layout of every C++ file (.clang-format), clang-tidy
# with the checks of .clang-tidy and cppcheck with .cppcheck-suppressions,
# over every subsystem folder. Any finding fails
# the run. A finding is fixed in the code; the few that are not stand
# suppressed with the reason beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=(link emu protocol profile dialog editor cli)
for d in "${dirs[@]}"; do
  [ -d "$d" ] || { echo "static checks: the folder $d is missing" >&2; exit 1; }
done

# ---- The include graph between folders ---------------------------------------------
# A folder may include the headers of the folders below it, never of one that
# includes it back, however indirectly (docs/HACKING.md draws the layers).
# Every '#include "DIR/..."' of a product file is an edge from its folder to
# DIR; tsort finds a cycle among the edges, and the edges of the folders in
# it are listed with the files that make them.
echo "== include graph: ${dirs[*]} wire"
shopt -s nullglob
sources=(wire/*.h)
for d in "${dirs[@]}"; do sources+=("$d"/*.h "$d"/*.cpp); done
shopt -u nullglob
edges=$(grep -H -o '^#include "[a-z_]*/' "${sources[@]}" |
  sed -E 's|^([a-z_]+)/([^:]*):#include "([a-z_]+)/$|\1 \3 \1/\2|' | awk '$1 != $2' || true)
if ! loop=$(printf '%s\n' "$edges" | awk 'NF { print $1, $2 }' | sort -u | tsort 2>&1 >/dev/null); then
  members=" $(printf '%s\n' "$loop" | sed -n 's/^tsort: \([a-z_]*\)$/\1/p' | sort -u | tr '\n' ' ')"
  echo "the folders include each other in a cycle:$members" >&2
  printf '%s\n' "$edges" | sort -u | while read -r from to file; do
    if [[ $members == *" $from "* && $members == *" $to "* ]]; then echo "  $from -> $to  ($file)" >&2; fi
  done
  exit 1
fi

# ---- The layout -------------------------------------------------------------------
# Every C++ file of the tree as .clang-format lays it out; `clang-format -i
# FILE` puts a file right.
echo "== clang-format"
mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
[ "${#cxx[@]}" -gt 0 ] || { echo "static checks: no C++ file found (not a git checkout?)" >&2; exit 1; }
if ! clang-format --dry-run --Werror "${cxx[@]}" 2>build-format.log; then
  grep -E '^[^ ]+:[0-9]+:[0-9]+: error' build-format.log | cut -d: -f1 | sort -u | sed 's/^/  not laid out as .clang-format says: /' >&2
  rm -f build-format.log
  echo "clang-format: run clang-format -i on the files above" >&2
  exit 1
fi
rm -f build-format.log

# clang-tidy reads the compile commands of a clang configuration (nothing
# needs to be built for it).
cmake -S . -B build-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DBUILD_TESTS=OFF >/dev/null
files_regex="$PWD/($(IFS='|'; echo "${dirs[*]}"))/[^/]*\.cpp\$"
echo "== clang-tidy: ${dirs[*]}"
run-clang-tidy -p build-tidy -quiet -j "$(nproc)" "$files_regex" >build-tidy/clang-tidy.log 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' build-tidy/clang-tidy.log | grep -E -A4 '(warning|error):'
  echo "clang-tidy found problems (build-tidy/clang-tidy.log)" >&2
  exit 1
}

echo "== cppcheck: ${dirs[*]}"
cppcheck --enable=warning,style,performance,portability --std=c++20 --language=c++ --inline-suppr \
  --error-exitcode=1 -q -j "$(nproc)" -I . --suppressions-list=.cppcheck-suppressions \
  --template='{file}:{line}: {severity}: {message} [{id}]' "${dirs[@]}"
echo "static checks: clean"
