#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is
# missing. Safe to run again: it installs nothing that is there already.
set -euo pipefail

PACKAGES=(build-essential cmake libgtest-dev libgmock-dev libncurses-dev nlohmann-json3-dev tmux bash-completion
  ansible-core ansible-lint python3-voluptuous)
PACKAGES+=("$@")

# Installed means installed: a package removed but not purged still has a
# status entry (dpkg -s answers for it), in the state "config-files".
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  # Phases of scripts/test.sh that run side by side may install at the same
  # time: one at a time here, and apt waits for a lock held by anyone else.
  exec 9>"${TMPDIR:-/tmp}/velda-setup.lock"
  flock 9
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    "${missing[@]}"
fi
