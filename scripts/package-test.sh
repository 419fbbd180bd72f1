#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage, in a copy of
# the tree), checks it (lintian on the packages and on debian/: no error and
# no warning; mandoc -Tlint on the manual pages; the hardening of the
# programs; the debug symbols), installs it with dpkg -i, uses both programs
# from their installed places, removes it and checks what is left.
#
# The machine is left as it was found: a package installed before the test
# is installed again at its end (the version just built), one removed but not
# purged is removed again, and otherwise the package is purged (its group
# with it).
set -euo pipefail
cd "$(dirname "$0")/.."
# adduser: the package needs it, and dpkg -i installs no dependency.
scripts/setup.sh build-essential debhelper dpkg-dev lintian mandoc man-db file tmux adduser
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

package=velda-keyboard-tools
group=velda
state() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }
before=$(state)
describe() { # a package state, in words
  case $1 in
    installed) echo "installed" ;;
    config-files) echo "removed but not purged" ;;
    *) echo "not installed" ;;
  esac
}

work=$(mktemp -d)
tmux_socket=$work/tmux.socket
deb=""
restore() {
  tmux -S "$tmux_socket" kill-server >/dev/null 2>&1 || true
  if [ -n "$deb" ]; then
    case $before in
      installed) [ "$(state)" = installed ] || $sudo dpkg -i "$deb" >/dev/null ;;
      config-files) $sudo dpkg -r "$package" >/dev/null 2>&1 || true ;;
      *) $sudo dpkg -P "$package" >/dev/null 2>&1 || true ;;
    esac
  fi
  rm -rf "$work"
}
trap restore EXIT

fail=0
check() { # description, command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    cat "$work/out"
    fail=1
  fi
}
quiet() { # command...: succeeds when it succeeds and prints nothing
  local out
  out=$("$@" 2>&1) && [ -z "$out" ] || { echo "$out"; return 1; }
}

# ---- Build -------------------------------------------------------------------------
# dpkg-buildpackage writes into the tree and puts the packages beside it: a
# copy keeps both out of the worktree (the files git knows, and new ones it
# does not ignore).
mkdir "$work/src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard -z |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$work/src"
else
  tar --exclude=./.git --exclude='./build*' -cf - . | tar -xf - -C "$work/src"
fi
# The source package is made for lintian alone: a binary-only build's
# .changes leaves out its checks of debian/ (control, copyright, rules). It
# is made first, from the tree as it is, before the build adds to it.
(cd "$work" && dpkg-source --build src) >"$work/source.log" 2>&1 || {
  cat "$work/source.log"
  echo "package: dpkg-source failed"
  exit 1
}
if ! (cd "$work/src" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "package: dpkg-buildpackage failed"
  exit 1
fi
arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=$work/${package}_${version}_${arch}.deb
dbgsym=$work/${package}-dbgsym_${version}_${arch}.deb
changes=$work/${package}_${version}_${arch}.changes
dsc=$work/${package}_${version}.dsc
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends

# ---- The package as built ------------------------------------------------------------
lintian_clean() {
  local out status=0
  out=$(lintian --fail-on error,warning "$changes" "$dsc" 2>&1) || status=$?
  # lintian warns on its own when run as root; that line is no finding.
  out=$(grep -v '^running with root privileges' <<<"$out" || true)
  [ "$status" -eq 0 ] && [ -z "$out" ] || { echo "$out"; return 1; }
}
check "lintian on the packages and the source: no error and no warning" lintian_clean
for page in man/CVELDAUT.1 man/CVELDACF.1; do
  check "mandoc -Tlint $page: clean" quiet mandoc -Tlint "$page"
  check "$page renders without warnings" quiet sh -c "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l $page >/dev/null"
done

mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
hardened() { # program: stack protector, fortified calls, read-only relocations, bound at load, PIE
  local p=$work/unpacked/usr/bin/$1 symbols
  symbols=$(readelf --dyn-syms -W "$p")
  grep -q __stack_chk_fail <<<"$symbols" && grep -qE '__[a-z]+_chk' <<<"$symbols" &&
    readelf -l -W "$p" | grep -q GNU_RELRO && readelf -d -W "$p" | grep -q BIND_NOW &&
    readelf -h -W "$p" | grep -q 'DYN (Position-Independent'
}
stripped() { file -L "$work/unpacked/usr/bin/$1" | grep -q ', stripped'; }
for program in CVELDACF CVELDAUT; do
  check "$program: hardened (stack protector, fortify, relro, bindnow, PIE)" hardened "$program"
  check "$program: stripped" stripped "$program"
done
check "debug symbols of both programs in the -dbgsym package" \
  sh -c "[ \$(dpkg-deb -c '$dbgsym' | grep -c '/usr/lib/debug/.build-id/.*\.debug$') -eq 2 ]"
check "manual pages compressed" test -f "$work/unpacked/usr/share/man/man1/CVELDACF.1.gz"
check "the package depends on the wide-character ncurses runtime" \
  sh -c "dpkg-deb --field '$deb' Depends | grep -q libncursesw"

# ---- Installed ---------------------------------------------------------------------
echo "package: $package was $(describe "$before") before the test"
$sudo dpkg -i "$deb" >/dev/null

check "CVELDAUT on PATH queries the emulated keyboard" \
  sh -c 'cd /tmp && CVELDAUT -link sim:clock=virtual query | grep -q "Keyboard Device ID : 0x83 0xab"'
check "CVELDACF on PATH" sh -c 'command -v CVELDACF | grep -qx /usr/bin/CVELDACF'
check "CVELDACF --version" sh -c 'CVELDACF --version | grep -qx "CVELDACF 1.1.33"'
check "man -w CVELDAUT" sh -c 'man -w CVELDAUT | grep -qx /usr/share/man/man1/CVELDAUT.1.gz'
check "man -w CVELDACF" sh -c 'man -w CVELDACF | grep -qx /usr/share/man/man1/CVELDACF.1.gz'
check "README, copyright and changelog under /usr/share/doc" \
  test -f "/usr/share/doc/$package/README.md.gz" -a -f "/usr/share/doc/$package/copyright" \
  -a -f "/usr/share/doc/$package/changelog.gz"
check "the group $group exists" getent group "$group"
rule=$(dpkg -L "$package" | grep "/udev/rules.d/60-$package.rules\$" || true)
check "the udev rule gives serio_raw nodes to $group" \
  grep -q "KERNEL==\"serio_raw\[0-9\]\*\".*GROUP=\"$group\"" "${rule:-no udev rule in the package}"
check "bash completion loaded on demand for CVELDAUT" \
  bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion CVELDAUT &&
           complete -p CVELDAUT | grep -q "_cveldaut CVELDAUT"'
check "bash completion loaded on demand for CVELDACF" \
  bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion CVELDACF &&
           complete -p CVELDACF | grep -q "_cveldacf CVELDACF"'

# The editor from its installed place, in a terminal, in an empty folder: H
# shows the installed help text.
editor_help() {
  mkdir "$work/empty"
  tmux -S "$tmux_socket" -f /dev/null new-session -d -x 80 -y 25 \
    "cd '$work/empty' && TERM=screen CVELDACF -link sim:clock=virtual"
  local i
  for i in $(seq 100); do
    tmux -S "$tmux_socket" capture-pane -p | grep -q "Edit File:" && break
    sleep 0.1
  done
  tmux -S "$tmux_socket" send-keys h
  for i in $(seq 100); do
    tmux -S "$tmux_socket" capture-pane -p | grep -q "Display Help Dialog of instruction" && break
    sleep 0.1
  done
  tmux -S "$tmux_socket" capture-pane -p >"$work/screen"
  tmux -S "$tmux_socket" kill-server
  grep -q "Display Help Dialog of instruction" "$work/screen" && ! grep -q "Cannot show help.txt" "$work/screen" ||
    { cat "$work/screen"; return 1; }
}
check "CVELDACF shows its installed help text" editor_help

# ---- Removed -----------------------------------------------------------------------
$sudo dpkg -r "$package" >/dev/null
check "package removed: no program, data, rule or completion left" \
  sh -c "! command -v CVELDAUT && ! command -v CVELDACF && [ ! -e /usr/share/velda ] &&
         [ ! -e '$rule' ] && [ ! -e /usr/share/bash-completion/completions/CVELDAUT ] &&
         [ ! -e /usr/share/bash-completion/completions/CVELDACF ]"
if [ "$before" != installed ] && [ "$before" != config-files ]; then
  $sudo dpkg -P "$package" >/dev/null
  check "package purged: no status entry and no group $group" \
    sh -c "[ -z \"\$(dpkg-query -W -f='\${db:Status-Status}' $package 2>/dev/null)\" ] && ! getent group $group"
fi

restore
trap - EXIT
echo "package: $package is $(describe "$before") again$([ "$before" = installed ] && echo " (version $version)")"
[ $fail -eq 0 ] && echo "package: all checks passed" || {
  echo "package: checks failed"
  exit 1
}
