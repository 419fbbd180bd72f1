#!/usr/bin/env bash
# The hardening run: the test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the programs' end-to-end runs under valgrind,
# every fuzz target for a bounded time (20 s each unless FUZZ_SECONDS says
# otherwise), and the static checks. Installs what it needs first; the four
# steps then run side by side, each with its own build folder. CI runs the
# same four scripts as phases of scripts/test.sh.
#
#   scripts/harden.sh              every step
#   scripts/harden.sh STEP...      some of them: sanitizers valgrind fuzzing static
#   scripts/harden.sh setup        only installs the tools (scripts/test.sh's way)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh

scripts/setup.sh clang valgrind cppcheck clang-tidy clang-format
# The sanitizer and fuzzer runtimes of the clang that is installed.
scripts/setup.sh "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"

[ "${1:-}" = setup ] && exit 0

# One line per step: name, the steps it needs ("-" for none), command.
STEPS=(
  "sanitizers - scripts/sanitize.sh"
  "valgrind   - scripts/valgrind.sh"
  "fuzzing    - scripts/fuzz.sh"
  "static     - scripts/static.sh"
)
phases_pick "$*" "${STEPS[@]}"
run_phases "${PICKED[@]}"
