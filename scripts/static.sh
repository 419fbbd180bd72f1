#!/usr/bin/env bash
# Static checks of the product code: clang-tidy with the checks of
# .clang-tidy and cppcheck with .cppcheck-suppressions, over every subsystem
# folder that exists. Any finding fails the run. A finding is fixed in the
# code; the few that are not stand suppressed with the reason beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=()
for d in link emu protocol profile dialog editor cli; do
  [ -d "$d" ] && dirs+=("$d")
done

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
