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
# some are blank; counter49's keyboard does not answer, counter50's refuses
# every image. Checked: the first run changes exactly the keyboards that
# differed and fails exactly the two broken ones with their messages (the
# recap says so), and its diff shows the fields in text form; a second run
# changes nothing; check mode with the back office's profile everywhere
# names the keyboards that would change and writes none (the state files
# stay as they were); the facts of every working keyboard are its own; a
# keyboard whose profile cannot be read back after the download fails as
# changed; and ansible-doc renders both modules.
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
SILENT=49      # its keyboard does not answer
REFUSING=50    # its keyboard refuses every image (and keeps none)
NOT_FOUND="Message : Couldn't Found ORV Compact VELDA Keyboard"
REFUSED="The keyboard refused back.cfg: download failed"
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
# Each keyboard reports its own layout and MSR, so that mixed-up facts show.
layout() { echo $((1 + $1 % 4)); }
msr() { echo $(($1 % 2)); }
link() {
  local n=$1 spec
  spec="sim:clock=$CLOCK,state=$(state "$n"),layout=$(layout "$n"),msr=$(msr "$n")"
  ((n == SILENT)) && spec+=",fault=silent"
  ((n == REFUSING)) && spec+=",fault=noack,fault=forget"
  echo "$spec"
}

# A fresh fleet: state files holding the starting profiles, the inventory.
make_fleet() {
  rm -f "$work"/*.state
  "$cveldaut" import "$here/files/back.txt" "$work/back.cfg" >/dev/null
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
logged=0
show_log_on_failure() { # the run's log, when its checks failed
  ((failures == logged)) || { echo "---- $1.log"; cat "$work/$1.log"; logged=$failures; }
}

# Outcomes of the one task of profile.yml as the recap counts them.
OK="1 0 0"
CHANGED="1 1 0"
FAILED="0 0 1"
# First run: the keyboards that held the other profile or none are written;
# the two broken ones fail.
first_outcome() {
  local n=$1
  if ((n == SILENT || n == REFUSING)); then echo "$FAILED"
  elif [ "$(holds "$n")" = "$(group "$n")" ]; then echo "$OK"
  else echo "$CHANGED"
  fi
}
second_outcome() {
  if (($1 == SILENT || $1 == REFUSING)); then echo "$FAILED"; else echo "$OK"; fi
}
# Check mode with back.cfg everywhere: the front counters would change, and
# the refusing keyboard, which still holds nothing.
check_outcome() {
  local n=$1
  if ((n == SILENT)); then echo "$FAILED"
  elif [ "$(group "$n")" = front ] || ((n == REFUSING)); then echo "$CHANGED"
  else echo "$OK"
  fi
}
# facts.yml: the facts and the file that keeps them (a change), or the
# failed query.
facts_outcome() {
  if (($1 == SILENT)); then echo "$FAILED"; else echo "2 1 0"; fi
}

first_run() { # NAME FORKS: the first run on a fresh fleet, with its wall time
  make_fleet
  local start=$EPOCHREALTIME
  play "$1" "$2" profile.yml --diff
  local end=$EPOCHREALTIME
  check_run "$1" 2 first_outcome
  check_text "$1" "failed tasks" "$(host $SILENT): $NOT_FOUND
$(host $REFUSING): $REFUSED" "$(fatal_messages "$1")"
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

# ---- The modules' documentation renders ----------------------------------------------
for module in keyboard_facts keyboard_profile; do
  ansible-doc "orv.velda.$module" > "$work/$module.doc" 2>&1 ||
    fail "ansible-doc orv.velda.$module:$(printf '\n'; cat "$work/$module.doc")"
done

# ---- First run, with the fields that changed ---------------------------------------
first_run first "$FORKS"
check_text first "diffs shown (one per keyboard written)" \
  "$(for ((n = 1; n <= COUNTERS; n++)); do [ "$(first_outcome "$n")" = "$CHANGED" ] && echo x; done | wc -l)" \
  "$(diff_count first)"
# counter36, a back office keyboard that held the front counters' profile.
check_text first "diff of counter36" "$FRONT_TO_BACK" "$(diff_of first counter36)"
show_log_on_failure first

# ---- Second run: nothing left to change --------------------------------------------
play second "$FORKS" profile.yml --diff
check_run second 2 second_outcome
check_text second "failed tasks" "$(host $SILENT): $NOT_FOUND
$(host $REFUSING): $REFUSED" "$(fatal_messages second)"
check_text second "diffs shown" 0 "$(diff_count second)"
show_log_on_failure second

# ---- Check mode with the back office's profile everywhere ------------------------
(cd "$work" && sha256sum ./*.state) > "$work/states.before"
play check "$FORKS" profile.yml --check --diff -e "profile=$work/back.cfg"
check_run check 2 check_outcome
check_text check "failed tasks" "$(host $SILENT): $NOT_FOUND" "$(fatal_messages check)"
(cd "$work" && sha256sum ./*.state) > "$work/states.after"
diff -u "$work/states.before" "$work/states.after" > "$work/states.diff" ||
  fail "check: keyboards were written:$(printf '\n'; cat "$work/states.diff")"
# counter05, a front counter's keyboard: what back.cfg would change.
check_text check "diff of counter05" "$FRONT_TO_BACK" "$(diff_of check counter05)"
show_log_on_failure check

# ---- Facts of every keyboard that answers ---------------------------------------------
play facts "$FORKS" facts.yml
check_run facts 2 facts_outcome
check_text facts "failed tasks" "$(host $SILENT): $NOT_FOUND" "$(fatal_messages facts)"
# Each keyboard's own layout and MSR, and the firmware and ID the emulated one reports.
for ((n = 1; n <= COUNTERS; n++)); do
  ((n == SILENT)) || echo "$(host "$n") $(layout "$n") $(msr "$n")"
done | /usr/bin/python3 -c '
import json, sys
names = {1: "U.S.", 2: "European", 3: "Brazilian", 4: "Japanese"}
for line in sys.stdin:
    host, layout, msr = line.split()
    try:
        with open(sys.argv[1] + "/" + host + ".json") as f:
            got = json.load(f)
    except OSError as e:
        print("FAIL: facts: %s: %s" % (host, e))
        continue
    wanted = {"layout": int(layout), "layout_name": names[int(layout)], "msr": msr == "1",
              "firmware": {"resident": "1.0.2", "application": "1.1.0", "rwconfig": "0.0.3"},
              "device_id": "0x83 0xab"}
    if got != wanted:
        print("FAIL: facts: %s: %s, wanted %s" % (host, got, wanted))
' "$work/facts" > "$work/facts.check"
if [ -s "$work/facts.check" ]; then
  cat "$work/facts.check"
  failures=$((failures + $(wc -l < "$work/facts.check")))
fi
[ -e "$work/facts/$(host $SILENT).json" ] && fail "facts: $(host $SILENT) has facts although its keyboard does not answer"
show_log_on_failure facts

# ---- A keyboard whose profile cannot be read back after the download ------------
# What it holds is not known (CVELDAUT says "changed": null): the task fails
# and counts as changed, never as a keyboard left as it was.
play unknown 1 profile.yml -l "$(host 1)" -e "profile=$work/back.cfg" \
  -e "keyboard_link=sim:clock=$CLOCK,state=$work/unknown.state,fault=nibble:0,fault-skip=4"
check_text unknown "exit status" 2 "$(cat "$work/unknown.rc")"
check_text unknown "failed task" "$(host 1): The keyboard's profile could not be read back after the download" \
  "$(fatal_messages unknown)"
check_text unknown "changed and remaining" "True None" "$(
  sed -n 's/^fatal: \[[^]]*\]: FAILED! => //p' "$work/unknown.log" |
    /usr/bin/python3 -c 'import json, sys; r = json.load(sys.stdin); print(r.get("changed"), r.get("remaining"))')"
show_log_on_failure unknown

if ((failures)); then
  echo "fleet: $failures checks failed"
  exit 1
fi
echo "fleet: $COUNTERS counters: first run, second run, check mode, diff mode and facts as wanted"
