#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz and runs
# each for a bounded time, starting from its committed seed corpus. The
# targets run side by side, one core each, every one for the whole time.
#
#   scripts/fuzz.sh                   every target, 20 s each or FUZZ_SECONDS (what CI runs)
#   scripts/fuzz.sh 3600 cli_words    one target for an hour
#
# New inputs that widen coverage go to a scratch folder, not into the
# committed corpus; a crash, a failed property (abort) or a sanitizer report
# fails the run with a non-zero status and leaves the input that caused it
# as build-fuzz/findings/<target>/crash-* (add it to the corpus once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-20}}
shift || true

# Target and the largest input worth trying: an upload answer is 2566 bytes,
# a configuration file 1280, the rest is text or a short stream.
declare -A MAX_LEN=(
  [profile_file]=2600
  [pair_number]=128
  [display_string]=128
  [position_code]=600
  [cli_words]=512
  [device_answers]=6000
  [text_profile]=8192
)
ORDER=(profile_file pair_number display_string position_code cli_words device_answers text_profile)
targets=("$@")
((${#targets[@]})) || targets=("${ORDER[@]}")

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
  -DBUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
  [ -n "${MAX_LEN[$t]:-}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done
# Every target side by side, each on one core for its own full time.
declare -A pid_of
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t" "build-fuzz/findings/$t"
  echo "== fuzz_$t for ${seconds} s"
  build-fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -max_len="${MAX_LEN[$t]}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t/" \
    "$scratch/$t" "tests/fuzz/corpus/$t" 2>"$scratch/$t.log" &
  pid_of[$t]=$!
done
failed=0
for t in "${targets[@]}"; do
  if wait "${pid_of[$t]}"; then
    echo "== fuzz_$t"
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$scratch/$t.log" | tail -n 2
  else
    tail -n 60 "$scratch/$t.log"
    echo "fuzz_$t FAILED; the input is in build-fuzz/findings/$t/" >&2
    failed=1
  fi
done
exit $failed
