#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, uses both programs
# from their installed places, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh dpkg-dev man-db file
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

dir=build-pkg
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/velda-keyboard-tools_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends

cleanup() { $sudo dpkg -r velda-keyboard-tools >/dev/null 2>&1 || true; }
trap cleanup EXIT
$sudo dpkg -i "$deb" >/dev/null

fail=0
check() { # description, command...
  local what=$1; shift
  if "$@" >/tmp/velda-pkg-out 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; cat /tmp/velda-pkg-out; fail=1; fi
}
for page in man/CVELDAUT.1 man/CVELDACF.1; do
  check "$page renders without warnings" sh -c "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l $page 2>&1 >/dev/null); [ -z \"\$out\" ] || { echo \"\$out\"; false; }"
done
check "CVELDAUT on PATH queries the emulated keyboard" \
  sh -c 'cd /tmp && CVELDAUT -link sim:clock=virtual query | grep -q "Keyboard Device ID : 0x83 0xab"'
check "man -w CVELDAUT" sh -c 'man -w CVELDAUT | grep -q "^/usr/share/man/man1/CVELDAUT.1"'
check "man -w CVELDACF" sh -c 'man -w CVELDACF | grep -q "^/usr/share/man/man1/CVELDACF.1"'
check "CVELDACF on PATH" sh -c 'command -v CVELDACF | grep -q "^/usr/bin/CVELDACF$"'
check "help text installed" test -s /usr/share/velda/help.txt
check "the package depends on the ncurses runtime" sh -c "dpkg-deb --field '$deb' Depends | grep -q libncurses"

cleanup
trap - EXIT
check "package removed" sh -c '! command -v CVELDAUT >/dev/null'
[ $fail -eq 0 ] && echo "package: all checks passed" || { echo "package: checks failed"; exit 1; }
