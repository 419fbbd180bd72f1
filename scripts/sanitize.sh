#!/usr/bin/env bash
# Builds the project and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan (or the folder given) and runs
# every test there. Any report fails the run: the sanitizers stop the
# process at the first error (the test then fails), and a leak found at exit
# fails the process that leaked, the programs that the tests start included.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-asan}

scripts/build.sh "$dir" -DSANITIZE=ON

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
