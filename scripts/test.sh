#!/usr/bin/env bash
# Sets up, builds and runs every test: the test suites (emulated PC and
# terminal tests), the hardware-in-the-loop test against QEMU's emulated PC,
# the Debian package installed and used, and the hardening run (sanitizers,
# valgrind, fuzzing, static checks). Phases run side by side as far as their
# needs allow (scripts/phases.sh); each one's output and time is printed when
# it ends, and a table of all at the end.
#
#   scripts/test.sh               every phase (what CI runs)
#   scripts/test.sh PHASE...      only those, e.g. "build suite"
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh

# One line per phase: name, the phases it needs ("-" for none, "alone" for a
# phase that runs by itself), command. Each build folder belongs to one
# phase (valgrind reuses ./build once it is built). The QEMU guest's checks
# wait fixed times for keys typed from here, so it runs once the phases that
# load every core are over; the package test installs a system package and
# runs alone.
PHASES=(
  "setup       -                               scripts/setup.sh"
  "tools       setup                           scripts/harden.sh setup"
  "build       setup                           scripts/build.sh build"
  "suite       build                           ctest --test-dir build --output-on-failure -j \$(nproc)"
  "sanitizers  setup                           scripts/sanitize.sh"
  "fuzzing     tools                           scripts/fuzz.sh"
  "static      tools                           scripts/static.sh"
  "valgrind    build,tools                     scripts/valgrind.sh"
  "hil         suite,sanitizers,fuzzing,static bash tests/hil/run.sh"
  "package     alone                           scripts/package-test.sh"
)
phases_pick "$*" "${PHASES[@]}"
run_phases "${PICKED[@]}"
