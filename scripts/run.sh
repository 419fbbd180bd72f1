#!/usr/bin/env bash
# Sets up, builds and runs the main job on the emulated keyboard.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/cli/CVELDAUT -link sim query
