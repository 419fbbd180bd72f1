#!/usr/bin/env bash
# Sets up, builds and runs the main job on the emulated keyboard: the editor
# in this terminal (type at the terminal while a field is programmed: the
# emulated keyboard presses those keys). Without a terminal, the utility
# queries the emulated keyboard instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The two programs only: the test suites take many times longer to build.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target CVELDACF CVELDAUT
if [ -t 0 ] && [ -t 1 ]; then
  exec build/editor/CVELDACF -link sim
fi
exec build/cli/CVELDAUT -link sim query
