#!/usr/bin/env bash
# Sets up, builds and runs every test: the test suites (emulated PC and
# terminal tests), then the hardware-in-the-loop test against QEMU's
# emulated PC.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash tests/hil/run.sh
