#!/usr/bin/env bash
# The text viewer's benchmark before and after a change, in the same run
# conditions: bench_textbox is built against the viewer of REF (default main,
# from an export into a temporary folder) and against the working tree, in
# the same build type, and the two run one right after the other.
#
#   tests/bench/textbox_compare.sh [REF]
set -euo pipefail
cd "$(dirname "$0")/../.."
ref=${1:-main}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# REF's sources with today's benchmark: only the viewer under it differs.
mkdir "$work/before"
git archive "$ref" | tar -x -C "$work/before"
cp tests/bench/textbox_bench.cpp tests/bench/CMakeLists.txt "$work/before/tests/bench/"
for side in before after; do
  src=$PWD
  [ "$side" = before ] && src=$work/before
  cmake -S "$src" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$work/build-$side" -j "$(nproc)" --target bench_textbox >/dev/null
done
for side in before after; do
  echo "==== $side ($([ "$side" = before ] && echo "$ref" || echo "working tree"))"
  "$work/build-$side/tests/bench/bench_textbox"
done
