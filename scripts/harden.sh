#!/usr/bin/env bash
# CI's hardening run: the test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the programs' end-to-end runs under valgrind,
# every fuzz target for a bounded time (20 s each unless FUZZ_SECONDS says
# otherwise), and the static checks. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang valgrind cppcheck clang-tidy
# The sanitizer and fuzzer runtimes of the clang that is installed.
scripts/setup.sh "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"

step() {
  local start=$SECONDS
  echo "==== $1"
  "${@:2}"
  echo "==== $1: passed in $((SECONDS - start)) s"
}
step "sanitizers" scripts/sanitize.sh
step "valgrind" scripts/valgrind.sh
step "fuzzing" scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
step "static checks" scripts/static.sh
