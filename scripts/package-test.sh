#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage, in a copy of
# the tree), checks it (lintian on the packages and on debian/: no error and
# no warning; mandoc -Tlint on the manual pages; the hardening of the
# programs; the debug symbols), installs it with dpkg -i, uses both programs
# from their installed places, the Ansible collection from Ansible's own
# collections folder and the boot service's command (and the role that
# enables it) on the emulated keyboard, removes it and checks what is left.
# The udev rule is run by udev's own udevadm (the one installed, else the
# one in udev's package, unpacked here) on a fake sysfs tree with two
# serio_raw nodes, in a mount namespace of its own, as are the removal and
# the purge with nodes the group owns. The package is installed a second
# time over a group of its name that an administrator made.
#
# The machine is left as it was found: a package installed before the test
# is installed again at its end (the version just built), one removed but not
# purged is removed again, and otherwise the package is purged (its group
# with it); a group the test made is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
# adduser: the package needs it, and dpkg -i installs no dependency.
# systemd: systemd-analyze verifies the boot service (no systemd needs to run).
scripts/setup.sh build-essential debhelper dpkg-dev lintian mandoc man-db file tmux adduser systemd ansible-core
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

package=velda-keyboard-tools
group=velda
lock_dir=/run/velda
group_before=$(getent group "$group" || true)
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
role_ran=""
# What the boot service's role put on the machine, taken away again.
undo_role() {
  [ -n "$role_ran" ] || return 0
  $sudo systemctl disable velda-apply.service >/dev/null 2>&1 || true
  $sudo rm -f /etc/velda/profile /etc/default/velda-apply
  $sudo rmdir /etc/velda 2>/dev/null || true
  role_ran=""
}
made_group=0
restore() {
  tmux -S "$tmux_socket" kill-server >/dev/null 2>&1 || true
  undo_role
  if [ "$made_group" = 1 ] && [ "$before" != installed ] && [ "$before" != config-files ]; then
    $sudo dpkg -P "$package" >/dev/null 2>&1 || true
    $sudo groupdel "$group" >/dev/null 2>&1 || true
  fi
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
check "the keyboard lock folder $lock_dir is root's and the group's, sticky" \
  sh -c "[ \"\$(stat -c '%a %U %G' $lock_dir)\" = '3770 root $group' ]"
rule=$(dpkg -L "$package" | grep "/udev/rules.d/60-$package.rules\$" || true)

# ---- The udev rule, run by udev ------------------------------------------------------
# udevadm: the machine's, else the one in udev's package, unpacked (never
# installed: a udev started here would take over the machine's /dev).
udevadm=$(command -v udevadm || true)
if [ -z "$udevadm" ]; then
  (cd "$work" && apt-get download udev >/dev/null 2>&1 && dpkg-deb -x udev_*.deb udev) || true
  [ -x "$work/udev/bin/udevadm" ] && udevadm=$work/udev/bin/udevadm
fi
# A fake sysfs tree: the 8042's keyboard port and its pointing device's port,
# each handed to serio_raw (the port names and node numbers as a PC has them).
fake_sysfs() { # folder
  local sys=$1 port description node minor d
  mkdir -p "$sys/bus/serio" "$sys/bus/platform" "$sys/class/misc" "$sys/dev/char" "$sys/devices/platform/i8042"
  ln -s ../../../bus/platform "$sys/devices/platform/i8042/subsystem"
  while read -r port node minor description; do
    d=$sys/devices/platform/i8042/$port
    mkdir -p "$d/misc/$node"
    echo "$description" >"$d/description"
    printf 'DRIVER=serio_raw\nSERIO_TYPE=06\n' >"$d/uevent"
    ln -s ../../../../bus/serio "$d/subsystem"
    echo "10:$minor" >"$d/misc/$node/dev"
    printf 'MAJOR=10\nMINOR=%s\nDEVNAME=%s\n' "$minor" "$node" >"$d/misc/$node/uevent"
    ln -s ../../../../../../class/misc "$d/misc/$node/subsystem"
    ln -s "../../devices/platform/i8042/$port/misc/$node" "$sys/dev/char/10:$minor"
  done <<<"serio0 serio_raw0 59 i8042 KBD port
serio1 serio_raw1 58 i8042 AUX port"
}
fake_sysfs "$work/sys"
# Runs the script in a mount namespace of its own with /dev a fresh tmpfs
# holding the two nodes (group and mode of each: $1 $2 and $3 $4), /run a
# fresh tmpfs when $5 is "own-run"; prints the nodes' "group mode" after it.
with_nodes() { # group0 mode0 group1 mode1 run script
  $sudo unshare -m sh -c '
    mount --make-rprivate / && mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 &&
    mknod /dev/serio_raw0 c 10 59 && chgrp "$1" /dev/serio_raw0 && chmod "$2" /dev/serio_raw0 &&
    mknod /dev/serio_raw1 c 10 58 && chgrp "$3" /dev/serio_raw1 && chmod "$4" /dev/serio_raw1 &&
    { [ "$5" != own-run ] || mount -t tmpfs tmpfs /run; } && sh -c "$6" >/dev/null 2>&1
    stat -c "%G %a" /dev/serio_raw0 /dev/serio_raw1' with_nodes "$@"
}
rule_applied() { # the rule gives the keyboard port's node to the group, the other port's stays root's
  [ -n "$udevadm" ] || { echo "no udevadm (the machine's, or udev's package unpacked)"; return 1; }
  local got
  cp "$rule" "$work/rule.rules"
  got=$(with_nodes root 600 root 600 own-run "
    mount --bind '$work/sys' /sys && mount -t tmpfs tmpfs /usr/lib/udev/rules.d &&
    cp '$work/rule.rules' /usr/lib/udev/rules.d/60-$package.rules && for n in serio0/misc/serio_raw0 serio1/misc/serio_raw1; do
      SYSTEMD_DEVICE_VERIFY_SYSFS=0 '$udevadm' test --action=add /devices/platform/i8042/\$n; done")
  [ "$got" = "$group 660
root 600" ] || { echo "the nodes after udev: $got"; return 1; }
}
check "the udev rule gives the keyboard port's serio_raw node to $group, and not a second serio_raw node" rule_applied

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

# ---- The collection, from Ansible's own folder of collections -----------------------
collection=/usr/share/ansible/collections/ansible_collections/orv/velda
check "the collection in $collection" test -f "$collection/galaxy.yml" -a -f "$collection/meta/runtime.yml"
# Ansible as a user runs it: its default collections path, nothing of the
# caller's settings.
ansible_as_installed() { # COMMAND...
  (cd /tmp && env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_COLLECTIONS_PATHS -u ANSIBLE_CONFIG \
    ANSIBLE_HOME="$work/ansible" ANSIBLE_NOCOLOR=1 "$@")
}
documented() {
  local m
  for m in keyboard_facts keyboard_profile keyboard_firmware keyboard_backup; do
    ansible_as_installed ansible-doc "orv.velda.$m" >/dev/null || return 1
  done
  ansible_as_installed ansible-doc -t role orv.velda.keyboard_at_boot >/dev/null
}
check "ansible-doc finds every module and the role where Ansible looks by default" documented

# ---- The boot service ------------------------------------------------------------
unit=/lib/systemd/system/velda-apply.service
check "velda-apply.service installed, off until enabled" \
  sh -c "[ -f $unit ] && [ \"\$(systemctl is-enabled velda-apply.service 2>&1)\" = disabled ]"
check "systemd-analyze verify velda-apply.service: clean" quiet systemd-analyze verify "$unit"
# The unit's own command (its ExecStart, with the test's profile for
# /etc/velda/profile) on the emulated keyboard: a replaced (blank) keyboard
# is written and says so, at the next boot it holds the profile, a link
# that names no device fails with the reason.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
boot() { # OPTIONS: the unit's command with VELDA_APPLY_OPTIONS=OPTIONS, as the service runs it
  local profile=$work/shop.txt
  # shellcheck disable=SC2086 # the command line is words
  (cd "$work" && VELDA_APPLY_OPTIONS="$1" ${exec_start//\/etc\/velda\/profile/$profile})
}
printf 'ORV Compact VELDA Keyboard profile, text form 1\nPF1: Shift A ^A ^Shift\n' > "$work/shop.txt"
boot_says() { # OPTIONS STATUS LINE
  local out status=0
  out=$(boot "$1") || status=$?
  [ "$status" = "$2" ] && [ "$out" = "$3" ] || { echo "status $status: $out (wanted $2: $3)"; return 1; }
}
check "at boot a replaced keyboard gets the profile (journal: notice)" \
  boot_says "-link sim:clock=virtual,state=$work/kb" 0 "<5>The keyboard now holds $work/shop.txt: 1 field changed"
check "at the next boot the keyboard holds it (journal: info)" \
  boot_says "-link sim:clock=virtual,state=$work/kb" 0 "<6>The keyboard already holds $work/shop.txt: nothing was sent"
check "a keyboard that cannot be reached fails with the reason (journal: error)" \
  boot_says "-link serio:$work/none" 1 "<3>Message : ORV Compact VELDA Keyboard I/O Error , please check your \
driver(Win32) or permission(Linux); link serio:$work/none: cannot open $work/none: No such file or directory (absent)"
# The unit's bound is longer than an apply on a keyboard that never answers
# (every attempt of the query, at a real keyboard's pace), so a boot without
# the keyboard logs the reason instead of a time-out.
bounded() {
  local limit start took
  limit=$(sed -n 's/^TimeoutStartSec=//p' "$unit")
  start=$SECONDS
  boot "-link sim:fault=silent" >/dev/null || true
  took=$((SECONDS - start))
  [ "$took" -lt "$limit" ] || { echo "took $took s, the unit allows $limit s"; return 1; }
}
check "the unit's time bound is longer than an apply on a keyboard that never answers" bounded
# The role puts the profile and the options in place and enables the service.
boot_role() {
  role_ran=1
  printf '%s\n' "- name: Keyboard profile at boot" "  hosts: localhost" "  gather_facts: false" "  roles:" \
    "    - role: orv.velda.keyboard_at_boot" "      keyboard_at_boot_src: $work/shop.txt" \
    "      keyboard_at_boot_options: \"-link sim:clock=virtual,state=$work/kb -retry 3\"" > "$work/boot.yml"
  ansible_as_installed ansible-playbook -c local -i localhost, "$work/boot.yml" >"$work/role.log" 2>&1 ||
    { cat "$work/role.log"; return 1; }
  [ "$(systemctl is-enabled velda-apply.service 2>&1)" = enabled ] || { echo "not enabled"; return 1; }
  cmp -s /etc/velda/profile "$work/shop.txt" || { echo "/etc/velda/profile is not the profile"; return 1; }
  # The service's command as systemd runs it: its environment file, then ExecStart.
  local out
  # shellcheck disable=SC1091,SC2086 # the file the role wrote; the command line is words
  out=$(set -a && . /etc/default/velda-apply && cd "$work" && $exec_start) || { echo "$out"; return 1; }
  [ "$out" = "<6>The keyboard already holds /etc/velda/profile: nothing was sent" ] || { echo "$out"; return 1; }
}
check "the keyboard_at_boot role enables the service with the profile and the options" boot_role
undo_role

# ---- Removed ---------------------------------------------------------------------
# Removed and purged where /dev holds a node the rule had given to the group
# (and the pointing device's, root's), as nodes of a PC.
# Both nodes root's alone, as with no rule: what the removal and the purge leave.
nodes_root_only="root 600
root 600"
removed_nodes=$(with_nodes "$group" 660 root 600 real-run "dpkg -r $package")
check "package removed: no program, data, rule, completion, service or collection left" \
  sh -c "! command -v CVELDAUT && ! command -v CVELDACF && [ ! -e /usr/share/velda ] &&
         [ ! -e '$rule' ] && [ ! -e /usr/share/bash-completion/completions/CVELDAUT ] &&
         [ ! -e /usr/share/bash-completion/completions/CVELDACF ] && [ ! -e $unit ] &&
         [ ! -e /usr/libexec/velda-keyboard-tools ] && [ ! -e $collection ]"
check "package removed: no node keeps the group's access" test "$removed_nodes" = "$nodes_root_only"
if [ "$before" != installed ] && [ "$before" != config-files ]; then
  purged_nodes=$(with_nodes "$group" 660 root 600 real-run "dpkg -P $package")
  if [ -z "$group_before" ]; then
    status_and_group_gone() { [ -z "$(state)" ] && ! getent group "$group"; }
    check "package purged: no status entry and no group $group" status_and_group_gone
  fi
  purged_clean() {
    local folder
    folder=$(stat -c '%G %a' "$lock_dir" 2>/dev/null || echo none)
    [ "$purged_nodes" = "$nodes_root_only" ] && { [ "$folder" = none ] || [ "$folder" = "root 700" ]; } ||
      { echo "nodes: $purged_nodes; lock folder: $folder"; return 1; }
  }
  check "package purged: no node and no lock folder owned by the group" purged_clean

  # ---- Over a group an administrator made ---------------------------------------------
  if [ -z "$group_before" ]; then
    $sudo groupadd "$group"
    made_group=1
    gid=$(getent group "$group" | cut -d: -f3)
    check "installed over an existing non-system group $group" $sudo dpkg -i "$deb"
    check "the existing group is used as it is" sh -c "[ \"\$(getent group $group | cut -d: -f3)\" = $gid ]"
    check "the lock folder is that group's" sh -c "[ \"\$(stat -c '%G' $lock_dir)\" = $group ]"
    $sudo dpkg -P "$package" >/dev/null
  fi
fi

restore
trap - EXIT
echo "package: $package is $(describe "$before") again$([ "$before" = installed ] && echo " (version $version)")"
[ $fail -eq 0 ] && echo "package: all checks passed" || {
  echo "package: checks failed"
  exit 1
}
