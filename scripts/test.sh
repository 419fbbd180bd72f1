#!/usr/bin/env bash
# Sets up, builds and runs every test: the test suites (emulated PC and
# terminal tests), the hardware-in-the-loop test against QEMU's emulated PC,
# the Debian package installed and used, and the hardening run (sanitizers,
# valgrind, fuzzing, static checks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash tests/hil/run.sh
scripts/package-test.sh
scripts/harden.sh
