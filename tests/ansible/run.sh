#!/usr/bin/env bash
# Fleet test of the Ansible collection in ansible/: fifty counters on this
# machine (local connection), each with its own emulated keyboard whose
# memory lives in a state file of a temporary folder, driven by Debian's
# ansible-core with the collection taken from the tree (no galaxy, no network).
#
#   tests/ansible/run.sh [BUILD_DIR]          the test (BUILD_DIR: build)
#   tests/ansible/run.sh --time [BUILD_DIR]   the first run's wall time, forks 1 and 10
#
# The keyboards run on a virtual clock, so their waits cost nothing and the
# time is the engine's; FLEET_CLOCK=real gives them a real keyboard's pace.
#
# The fleet: counters 01-25 are front counters (profile front.txt, a text
# profile from files/), 26-50 the back office (back.cfg, a configuration
# file). Some keyboards hold their profile already, some the other one,
# some are blank; their application firmware is 1.2.0, 1.0.9 or 1.1.0.
# counter48's link names a device that is not there, counter49's keyboard
# does not answer, counter50's refuses every image and every firmware.
# Checked: the first run changes exactly the keyboards that differed, keeps
# the profile each of them held (backup) and fails exactly the three broken
# ones with their messages, each naming the link's reason and what to do
# (the recap says so), and its diff shows the fields in text form; a second
# run changes nothing; check mode with the back office's profile everywhere
# names the keyboards that would change and writes none (the state files
# stay as they were); the firmware rollout in check mode names the
# keyboards on another version, then updates exactly those, and a second
# rollout changes nothing; the facts of every working keyboard are its own
# (its new firmware among them); the backup run keeps every keyboard's
# profile as text, and a second one changes nothing; a keyboard whose
# profile cannot be read back after the download fails as changed; and
# ansible-doc renders every module and the role. Runs that do not depend on
# each other's outcome go side by side: the rollout and the facts beside the
# profile runs, the second run, check mode and the backups beside each other.
# Exit status 0 when every check passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

timing=false
if [ "${1:-}" = "--time" ]; then
  timing=true
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
cveldaut=$build/cli/CVELDAUT
[ -x "$cveldaut" ] || { echo "fleet: no $cveldaut (build first)"; exit 1; }
command -v ansible-playbook >/dev/null || { echo "fleet: ansible-playbook missing (scripts/setup.sh ansible-core)"; exit 1; }

COUNTERS=50
CLOCK=${FLEET_CLOCK:-virtual}
FORKS=10
BROKEN=48      # its link names a device that is not there
SILENT=49      # its keyboard does not answer
REFUSING=50    # its keyboard refuses every image and every firmware (and keeps none)
NOT_FOUND="Message : Couldn't Found ORV Compact VELDA Keyboard"
# The I/O error of the actions that move data, and of the query.
IO_ERROR="Message : ORV Compact VELDA Keyboard I/O Error , please check your driver(Win32) or permission(Linux)"
QUERY_IO_ERROR="Message : Keyboard I/O Error , please check your driver(Win32) or permission(Linux)"
REFUSED="The keyboard refused back.cfg: download failed"
FIRMWARE=1.2.0 # the version the rollout brings
# The diff shown for a keyboard that holds front.txt and is to get back.cfg.
FRONT_TO_BACK="--- before: keyboard
+++ after: back.cfg
@@ -1,6 +1,6 @@
-PF1 (with PF17): F1 ^F1
-PF2: O ^O K ^K Enter ^Enter
-PF3:
-PF17 (with PF1): F1 ^F1
-MSR T1 Head: Shift 5 ^5 ^Shift
-Key to Key Delay: 10
+PF1:
+PF2:
+PF3: Ctrl C ^C ^Ctrl
+PF17:
+MSR T1 Head:
+Key to Key Delay: 20"

work=$(mktemp -d "${TMPDIR:-/tmp}/fleet.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Only this test's settings: none of the caller's, nothing in ~/.ansible.
while read -r name; do unset "$name"; done < <(env | sed -n 's/^\(ANSIBLE_[A-Za-z0-9_]*\)=.*/\1/p')
mkdir -p "$work/collections/ansible_collections/orv" "$work/facts"
ln -s "$root/ansible" "$work/collections/ansible_collections/orv/velda"
cat > "$work/ansible.cfg" <<EOF
[defaults]
collections_path = $work/collections
collections_scan_sys_path = false
local_tmp = $work/local
remote_tmp = $work/remote
retry_files_enabled = false
nocolor = true
stdout_callback = default
EOF
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/home

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

host() { printf 'counter%02d' "$1"; }
state() { echo "$work/$(host "$1").state"; }
group() { if (($1 <= 25)); then echo front; else echo back; fi; }
# What each keyboard holds before the first run.
holds() {
  local n=$1
  if ((n <= 10 || (n >= 36 && n <= 42))); then echo front
  elif ((n <= 18 || (n >= 26 && n <= 35))); then echo back
  else echo blank
  fi
}
# Each keyboard reports its own layout, MSR and firmware, so that mixed-up
# facts show.
layout() { echo $((1 + $1 % 4)); }
msr() { echo $(($1 % 2)); }
firmware() { case $(($1 % 3)) in 0) echo "$FIRMWARE" ;; 1) echo 1.0.9 ;; *) echo 1.1.0 ;; esac; }
link() {
  local n=$1 spec
  if ((n == BROKEN)); then
    echo "serio:$work/no-such-keyboard"
    return
  fi
  spec="sim:clock=$CLOCK,state=$(state "$n"),layout=$(layout "$n"),msr=$(msr "$n"),firmware=$(firmware "$n")"
  ((n == SILENT)) && spec+=",fault=silent"
  ((n == REFUSING)) && spec+=",fault=noack,fault=forget"
  echo "$spec"
}
broken() { ((${1} == BROKEN || ${1} == SILENT)); }
# The message of a keyboard that cannot be reached: CVELDAUT's (the query's
# wording with a second word "query"), the link's reason and what to do.
unreachable() {
  if (($1 == BROKEN)); then
    local io=$IO_ERROR
    [ "${2:-}" = query ] && io=$QUERY_IO_ERROR
    echo "$io (link $(link "$1"): cannot open $work/no-such-keyboard: No such file or directory); the counter" \
      "has no such keyboard port or device: check the link option and the hardware"
  else
    echo "$NOT_FOUND (link $(link "$1"): the link works, but no ORV Compact VELDA keyboard answered the query); no" \
      "keyboard answered: check the cable and that an ORV Compact VELDA keyboard is attached"
  fi
}

# A fresh fleet: state files holding the starting profiles, the inventory.
make_fleet() {
  rm -rf "$work"/*.state "$work/kept"
  "$cveldaut" import "$here/files/back.txt" "$work/back.cfg" >/dev/null
  head -c 1280 /dev/zero > "$work/blank.cfg"
  local n file
  for ((n = 1; n <= COUNTERS; n++)); do
    case $(holds "$n") in
      front) file=$here/files/front.txt ;;
      back) file=$work/back.cfg ;;
      *) continue ;;
    esac
    "$cveldaut" -link "sim:clock=virtual,state=$(state "$n")" download "$file" >/dev/null ||
      { echo "fleet: cannot prepare $(host "$n")"; exit 1; }
  done
  {
    for g in front back; do
      echo "[$g]"
      for ((n = 1; n <= COUNTERS; n++)); do
        [ "$(group "$n")" = "$g" ] && echo "$(host "$n") keyboard_link=$(link "$n")"
      done
    done
    cat <<EOF
[front:vars]
profile=front.txt
[back:vars]
profile=$work/back.cfg
[counters:children]
front
back
[counters:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
cveldaut=$cveldaut
facts_dir=$work/facts
kept_dir=$work/kept
backup_dir=$work/backups
EOF
  } > "$work/inventory"
}

# play NAME FORKS PLAYBOOK [ARGS...]: runs it into $work/NAME.log; the exit
# status goes to $work/NAME.rc.
play() {
  local name=$1 forks=$2 book=$3
  shift 3
  local rc=0
  ansible-playbook -i "$work/inventory" -f "$forks" "$here/$book" "$@" > "$work/$name.log" 2>&1 || rc=$?
  echo "$rc" > "$work/$name.rc"
}

# The recap, one line per host with single blanks.
recap() { awk '/^PLAY RECAP/ { r = 1; next } r && NF { $1 = $1; print }' "$work/$1.log"; }
recap_line() { # HOST OK CHANGED FAILED
  echo "$1 : ok=$2 changed=$3 unreachable=0 failed=$4 skipped=0 rescued=0 ignored=0"
}
# "HOST: msg" of each failed task, from the default output's fatal lines,
# in the order of the hosts (forks finish in any order).
fatal_messages() {
  sed -n 's/^fatal: \[\([^]]*\)\]: FAILED! => \(.*\)$/\1\t\2/p' "$work/$1.log" |
    /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    host, result = line.rstrip("\n").split("\t", 1)
    print("%s: %s" % (host, json.loads(result).get("msg")))' | sort
}
# The diff printed for HOST: the lines between the previous result and its
# "changed: [HOST]".
diff_of() {
  awk -v host="$2" '
    /^(ok|changed|fatal|skipping): \[|^TASK \[/ { if ($0 == "changed: [" host "]") { printf "%s", block; exit } block = ""; next }
    { block = block $0 "\n" }' "$work/$1.log"
}
diff_count() { grep -c '^--- before: keyboard$' "$work/$1.log" || true; }

# check_run NAME WANTED_RC OUTCOME_FUNCTION: the exit status and the recap,
# each host's counts (ok changed failed) given by OUTCOME_FUNCTION N.
check_run() {
  local name=$1 wanted_rc=$2 outcome=$3 n
  local rc
  rc=$(cat "$work/$name.rc")
  [ "$rc" = "$wanted_rc" ] || fail "$name: ansible-playbook ended with $rc, wanted $wanted_rc"
  for ((n = 1; n <= COUNTERS; n++)); do
    # shellcheck disable=SC2046 # the three counts are three words
    recap_line "$(host "$n")" $($outcome "$n")
  done > "$work/$name.wanted"
  recap "$name" > "$work/$name.recap"
  diff -u "$work/$name.wanted" "$work/$name.recap" > "$work/$name.recap.diff" ||
    fail "$name: the recap is not the one wanted:$(printf '\n'; cat "$work/$name.recap.diff")"
}
check_text() { # NAME WHAT WANTED ACTUAL
  [ "$3" = "$4" ] || fail "$1: $2:$(printf '\n--- wanted\n%s\n--- got\n%s' "$3" "$4")"
}
# Waits for a part of the test that runs in the background. Its outcome is
# in its files, not in its status. The shell may have forgotten a part that
# ended long before, once a new process took its number (the numbers wrap
# on a busy machine): that part has ended, which is all that is waited for.
finish() { wait "$1" 2>/dev/null || true; }
logged=0
show_log_on_failure() { # the run's log, when its checks failed
  ((failures == logged)) || { echo "---- $1.log"; cat "$work/$1.log"; logged=$failures; }
}

# Outcomes of a one-task play as the recap counts them.
OK="1 0 0"
CHANGED="1 1 0"
FAILED="0 0 1"
# First run: the keyboards that held the other profile or none are written;
# the three broken ones fail.
first_outcome() {
  local n=$1
  if broken "$n" || ((n == REFUSING)); then echo "$FAILED"
  elif [ "$(holds "$n")" = "$(group "$n")" ]; then echo "$OK"
  else echo "$CHANGED"
  fi
}
second_outcome() {
  if broken "$1" || (($1 == REFUSING)); then echo "$FAILED"; else echo "$OK"; fi
}
# Check mode with back.cfg everywhere: the front counters would change, and
# the refusing keyboard, which still holds nothing.
check_outcome() {
  local n=$1
  if broken "$n"; then echo "$FAILED"
  elif [ "$(group "$n")" = front ] || ((n == REFUSING)); then echo "$CHANGED"
  else echo "$OK"
  fi
}
# The rollout: in check mode (and when run) every keyboard on another
# version is updated, except the refusing one, which fails when run; the
# second rollout finds all on it but that one.
firmware_check_outcome() {
  if broken "$1"; then echo "$FAILED"
  elif [ "$(firmware "$1")" = "$FIRMWARE" ]; then echo "$OK"
  else echo "$CHANGED"
  fi
}
firmware_outcome() {
  if (($1 == REFUSING)); then echo "$FAILED"; else firmware_check_outcome "$1"; fi
}
firmware_second_outcome() { second_outcome "$1"; }
# The first backup writes every file; the second none.
backup_outcome() { if broken "$1"; then echo "$FAILED"; else echo "$CHANGED"; fi; }
backup_second_outcome() { if broken "$1"; then echo "$FAILED"; else echo "$OK"; fi; }
# facts.yml: the facts and the file that keeps them (a change), or the
# failed query.
facts_outcome() {
  if broken "$1"; then echo "$FAILED"; else echo "2 1 0"; fi
}
# The failed tasks' messages as fatal_messages lists them: HOST: MESSAGE of
# each host N for which the function NAME N prints a message.
messages_of() {
  local n
  for ((n = 1; n <= COUNTERS; n++)); do
    local m
    m=$($1 "$n")
    [ -n "$m" ] && echo "$(host "$n"): $m"
  done | sort
}
unreachable_only() { broken "$1" && unreachable "$1"; }
unreachable_query() { broken "$1" && unreachable "$1" query; }
profile_failure() {
  if broken "$1"; then unreachable "$1"; elif (($1 == REFUSING)); then echo "$REFUSED"; fi
}
firmware_failure() {
  if broken "$1"; then unreachable "$1"; elif (($1 == REFUSING)); then echo "code update FAIL"; fi
}

first_run() { # NAME FORKS: the first run on a fresh fleet, with its wall time
  make_fleet
  first_play "$@"
}
first_play() { # NAME FORKS: the first run on the fleet as make_fleet left it
  local start=$EPOCHREALTIME
  play "$1" "$2" profile.yml --diff -e keep_replaced=true
  local end=$EPOCHREALTIME
  check_run "$1" 2 first_outcome
  check_text "$1" "failed tasks" "$(messages_of profile_failure)" "$(fatal_messages "$1")"
  awk -v name="$1" -v n="$COUNTERS" -v forks="$2" -v s="$start" -v e="$end" \
    -v clock="$CLOCK" \
    'BEGIN { printf "%s: %d counters, forks %d, %s clock: %.1f s\n", name, n, forks, clock, e - s }'
}

if $timing; then
  first_run "forks-1" 1
  show_log_on_failure "forks-1"
  first_run "forks-10" 10
  show_log_on_failure "forks-10"
  exit $((failures > 0))
fi

# ---- The modules' and the role's documentation renders (beside the runs) ---------------
DOCUMENTED=(keyboard_facts keyboard_profile keyboard_firmware keyboard_backup "-t role keyboard_at_boot")
document() {
  local what
  for what in "${DOCUMENTED[@]}"; do
    # shellcheck disable=SC2086 # "-t role NAME" is three words
    set -- $what
    local rc=0
    ansible-doc "${@:1:$#-1}" "orv.velda.${!#}" > "$work/${!#}.doc" 2>&1 || rc=$?
    echo "$rc" > "$work/${!#}.docrc"
  done
}
document &
documenting=$!

# ---- The runs, side by side as far as what each finds allows -----------------------
# Each keyboard's lock keeps the runs on it one at a time. The profile runs
# and the firmware rollout change what the other does not look at (the
# profile, the firmware), so the rollout, then the facts, go beside them from
# the start; after the first run the second one, check mode and the backups
# all find each keyboard on its group's profile and go side by side. The
# keyboard whose profile cannot be read back has a folder of its own.
make_fleet
printf '\002 test image: Application Firmware v%s, for the fleet test\n' "$FIRMWARE" > "$work/keyboard-$FIRMWARE.bin"
rollout() {
  play firmware-check "$FORKS" firmware.yml --check -e "firmware=$work/keyboard-$FIRMWARE.bin"
  play firmware "$FORKS" firmware.yml -e "firmware=$work/keyboard-$FIRMWARE.bin"
  play firmware-second "$FORKS" firmware.yml -e "firmware=$work/keyboard-$FIRMWARE.bin" &
  play facts "$FORKS" facts.yml
  finish $!
}
rollout &
rolling=$!
mkdir "$work/unknown"
play unknown 1 profile.yml -l "$(host 1)" -e "profile=$work/back.cfg" -e keep_replaced=true \
  -e "keyboard_link=sim:clock=$CLOCK,state=$work/unknown/keyboard.state,fault=nibble:0,fault-skip=4" \
  -e "kept_dir=$work/unknown/kept" &
unknowing=$!

# ---- First run, with the fields that changed ---------------------------------------
first_play first "$FORKS"
# The profile each keyboard's memory holds (the state file's bytes 23 to
# 1302, after its first line), by keyboard.
profiles() {
  /usr/bin/python3 -c '
import glob, hashlib, sys
for path in sorted(glob.glob(sys.argv[1] + "/*.state")):
    with open(path, "rb") as f:
        print(path.rsplit("/", 1)[1], hashlib.sha256(f.read()[23:23 + 1280]).hexdigest())' "$work"
}
profiles > "$work/states.before"
play second "$FORKS" profile.yml --diff &
seconding=$!
play check "$FORKS" profile.yml --check --diff -e "profile=$work/back.cfg" &
checking=$!
backups() {
  play backup "$FORKS" backup.yml
  play backup-second "$FORKS" backup.yml
}
backups &
backing=$!

check_text first "diffs shown (one per keyboard written)" \
  "$(for ((n = 1; n <= COUNTERS; n++)); do [ "$(first_outcome "$n")" = "$CHANGED" ] && echo x; done | wc -l)" \
  "$(diff_count first)"
# counter36, a back office keyboard that held the front counters' profile.
check_text first "diff of counter36" "$FRONT_TO_BACK" "$(diff_of first counter36)"
# Each keyboard written (and the refusing one, which was sent the image)
# had what it held kept, as text, once; the others none.
for kind in front back blank; do
  case $kind in front) file=$here/files/front.txt ;; back) file=$work/back.cfg ;; *) file=$work/blank.cfg ;; esac
  "$cveldaut" show "$file" > "$work/$kind.shown"
done
for ((n = 1; n <= COUNTERS; n++)); do
  kept=("$work/kept/$(host "$n")".*.txt)
  if [ "$(first_outcome "$n")" = "$CHANGED" ] || ((n == REFUSING)); then
    if ((${#kept[@]} != 1)) || [ ! -f "${kept[0]}" ]; then
      fail "first: $(host "$n"): not one copy of what it held in kept/: ${kept[*]}"
    else
      cmp -s "${kept[0]}" "$work/$(holds "$n").shown" || fail "first: $(host "$n"): the copy is not what it held"
    fi
  elif [ -e "${kept[0]}" ]; then
    fail "first: $(host "$n"): a copy was kept although nothing was replaced"
  fi
done
show_log_on_failure first

# ---- Second run: nothing left to change --------------------------------------------
finish "$seconding"
check_run second 2 second_outcome
check_text second "failed tasks" "$(messages_of profile_failure)" "$(fatal_messages second)"
check_text second "diffs shown" 0 "$(diff_count second)"
show_log_on_failure second

finish "$checking"
profiles > "$work/states.after"
finish "$backing"
finish "$rolling"

# ---- Check mode with the back office's profile everywhere ------------------------
check_run check 2 check_outcome
check_text check "failed tasks" "$(messages_of unreachable_only)" "$(fatal_messages check)"
diff -u "$work/states.before" "$work/states.after" > "$work/states.diff" ||
  fail "check: keyboards were written:$(printf '\n'; cat "$work/states.diff")"
# counter05, a front counter's keyboard: what back.cfg would change.
check_text check "diff of counter05" "$FRONT_TO_BACK" "$(diff_of check counter05)"
show_log_on_failure check

# ---- The firmware rollout: check mode, the rollout, a second one ------------------------
check_run firmware-check 2 firmware_check_outcome
check_text firmware-check "failed tasks" "$(messages_of unreachable_query)" "$(fatal_messages firmware-check)"
show_log_on_failure firmware-check
check_run firmware 2 firmware_outcome
check_text firmware "failed tasks" "$(messages_of firmware_failure)" "$(fatal_messages firmware)"
show_log_on_failure firmware
check_run firmware-second 2 firmware_second_outcome
check_text firmware-second "failed tasks" "$(messages_of firmware_failure)" "$(fatal_messages firmware-second)"
show_log_on_failure firmware-second

# ---- The backups: every keyboard's profile as text, and a second run --------------------
check_run backup 2 backup_outcome
check_text backup "failed tasks" "$(messages_of unreachable_only)" "$(fatal_messages backup)"
for ((n = 1; n <= COUNTERS; n++)); do
  broken "$n" && continue
  # After the profile runs each keyboard holds its group's profile; the
  # refusing one still holds nothing.
  kind=$(group "$n")
  ((n == REFUSING)) && kind=blank
  cmp -s "$work/backups/$(host "$n").txt" "$work/$kind.shown" ||
    fail "backup: $(host "$n"): backups/$(host "$n").txt is not the $kind profile"
done
show_log_on_failure backup
check_run backup-second 2 backup_second_outcome
show_log_on_failure backup-second

# ---- Facts of every keyboard that answers ---------------------------------------------
check_run facts 2 facts_outcome
check_text facts "failed tasks" "$(messages_of unreachable_query)" "$(fatal_messages facts)"
# Each keyboard's own layout and MSR, the application firmware the rollout
# left it (the refusing keyboard's own), and the versions and ID the
# emulated one reports.
for ((n = 1; n <= COUNTERS; n++)); do
  application=$FIRMWARE
  ((n == REFUSING)) && application=$(firmware "$n")
  broken "$n" || echo "$(host "$n") $(layout "$n") $(msr "$n") $application"
done | /usr/bin/python3 -c '
import json, sys
names = {1: "U.S.", 2: "European", 3: "Brazilian", 4: "Japanese"}
for line in sys.stdin:
    host, layout, msr, application = line.split()
    try:
        with open(sys.argv[1] + "/" + host + ".json") as f:
            got = json.load(f)
    except OSError as e:
        print("FAIL: facts: %s: %s" % (host, e))
        continue
    wanted = {"layout": int(layout), "layout_name": names[int(layout)], "msr": msr == "1",
              "firmware": {"resident": "1.0.2", "application": application, "rwconfig": "0.0.3"},
              "device_id": "0x83 0xab"}
    if got != wanted:
        print("FAIL: facts: %s: %s, wanted %s" % (host, got, wanted))
' "$work/facts" > "$work/facts.check"
if [ -s "$work/facts.check" ]; then
  cat "$work/facts.check"
  failures=$((failures + $(wc -l < "$work/facts.check")))
fi
for n in $BROKEN $SILENT; do
  [ -e "$work/facts/$(host "$n").json" ] && fail "facts: $(host "$n") has facts although its keyboard cannot be reached"
done
show_log_on_failure facts

# ---- A keyboard whose profile cannot be read back after the download ------------
# What it holds is not known (CVELDAUT says "changed": null): the task fails
# and counts as changed, never as a keyboard left as it was. The profile it
# held before (blank: a new keyboard) is kept all the same, since the image
# went out.
finish "$unknowing"
check_text unknown "exit status" 2 "$(cat "$work/unknown.rc")"
check_text unknown "failed task" "$(host 1): The keyboard's profile could not be read back after the download" \
  "$(fatal_messages unknown)"
check_text unknown "changed, remaining and the copy" "True None $work/unknown/kept $(host 1)" "$(
  sed -n 's/^fatal: \[[^]]*\]: FAILED! => //p' "$work/unknown.log" |
    /usr/bin/python3 -c 'import json, os, sys; r = json.load(sys.stdin); kept = r.get("backup_file") or "none"
print(r.get("changed"), r.get("remaining"), os.path.dirname(kept), os.path.basename(kept).split(".")[0])')"
kept=("$work/unknown/kept/$(host 1)".*.txt)
((${#kept[@]} == 1)) && cmp -s "${kept[0]}" "$work/blank.shown" ||
  fail "unknown: not one copy of the blank profile in unknown/kept/: ${kept[*]}"
show_log_on_failure unknown

finish "$documenting"
for what in "${DOCUMENTED[@]}"; do
  name=${what##* }
  [ "$(cat "$work/$name.docrc")" = 0 ] || fail "ansible-doc $what:$(printf '\n'; cat "$work/$name.doc")"
done

if ((failures)); then
  echo "fleet: $failures checks failed"
  exit 1
fi
echo "fleet: $COUNTERS counters: first run with backups, second run, check mode, diff mode, firmware rollout," \
  "facts, backups and a profile not read back as wanted"
