#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is
# missing. Safe to run again: it installs nothing that is there already.
set -euo pipefail

PACKAGES=(build-essential cmake libgtest-dev libgmock-dev libncurses-dev nlohmann-json3-dev tmux ansible-core)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
