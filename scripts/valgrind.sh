#!/usr/bin/env bash
# End-to-end runs of the programs under valgrind's memcheck, on the emulated
# keyboard with the virtual clock: no invalid access, no use of an
# uninitialised value, and no leak of what the programs own. A run fails on
# the first such error (valgrind's own exit status) or on an exit status
# other than the one the action gives without valgrind.
#
# Built without sanitizers (valgrind and AddressSanitizer exclude each other)
# in ./build (or the folder given), the folder scripts/test.sh uses.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build}
scripts/build.sh "$dir" -DSANITIZE=OFF
dir=$(cd "$dir" && pwd)

VALGRIND_STATUS=99
valgrind_cmd=(valgrind --quiet --error-exitcode=$VALGRIND_STATUS --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes --suppressions="$root/scripts/valgrind.supp")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
runs=0
# check EXPECTED_STATUS PROGRAM ARGS...
check() {
  local expected=$1
  shift
  local status=0
  "${valgrind_cmd[@]}" --log-file="$work/valgrind.log" "$@" >"$work/out.txt" 2>&1 || status=$?
  runs=$((runs + 1))
  if [ "$status" -ne "$expected" ] || [ -s "$work/valgrind.log" ]; then
    failures=$((failures + 1))
    echo "FAILED (status $status, expected $expected): $*"
    cat "$work/valgrind.log" "$work/out.txt"
  fi
}

cveldaut=$dir/cli/CVELDAUT
sim=sim:clock=virtual,state=keyboard.state

# A firmware image for the code update and files the download refuses.
head -c 4096 /dev/urandom >fw.bin
head -c 1279 /dev/zero >short.bin
printf '\001' | cat - <(head -c 1279 /dev/zero) >badlrc.bin

# ---- CVELDAUT: every action, its main path and its failures ----------------
check 0 "$cveldaut"
check 0 "$cveldaut" -link "$sim" reset
check 0 "$cveldaut" -link "$sim" query
check 0 "$cveldaut" -v -d -link "$sim" query
check 0 "$cveldaut" -link "$sim" debugRead
check 0 "$cveldaut" -link "$sim" upload profile.bin
check 0 "$cveldaut" -v -link "$sim" download profile.bin
check 0 "$cveldaut" -link "$sim,trace=wire.log" codeupdate fw.bin
check 0 "$cveldaut" -v -link "$sim" codeupdate fw.bin
check 1 "$cveldaut" -link sim:clock=virtual,absent query
check 1 "$cveldaut" -link sim:clock=virtual,absent upload never.bin
check 1 "$cveldaut" -link "$sim" upload no/such/folder/p.bin
check 1 "$cveldaut" -link "$sim" download short.bin
check 1 "$cveldaut" -link "$sim" download badlrc.bin
check 1 "$cveldaut" -link "$sim" download missing.bin
check 1 "$cveldaut" -link "$sim" codeupdate missing.bin
check 1 "$cveldaut" -link bogus query
check 1 "$cveldaut" -link "$sim" upload
check 1 "$cveldaut" -link "$sim,fault=lateguard:1600" download profile.bin
# The opening answered late after the profile: the profile is read back.
check 0 "$cveldaut" -link "$sim,fault=lateguard:4500:twice:take" download profile.bin
check 1 "$cveldaut" -link serio:/dev/zero query

# The profile words; the keyboard holds profile.bin here.
printf 'ORV Compact VELDA Keyboard profile, text form 1\nPF1+PF17: Shift A ^A ^Shift\nKey to Key Delay: 20\n' >shop.txt
printf 'ORV Compact VELDA Keyboard profile, text form 1\nPF1: Shft\n' >bad.txt
check 0 "$cveldaut" export profile.bin profile.txt
check 0 "$cveldaut" import profile.txt back.bin
check 1 "$cveldaut" import bad.txt never.bin
check 0 "$cveldaut" show shop.txt
check 0 "$cveldaut" -json show profile.bin
check 1 "$cveldaut" diff profile.bin shop.txt
check 2 "$cveldaut" -json diff profile.bin missing.bin
check 0 "$cveldaut" -json -link "$sim" query
check 1 "$cveldaut" -link "$sim" verify shop.txt
check 0 "$cveldaut" -json -link "$sim" apply shop.txt
check 0 "$cveldaut" -link "$sim" apply shop.txt
check 0 "$cveldaut" -json -link "$sim" verify shop.txt
check 1 "$cveldaut" -link "$sim,fault=forget" apply profile.bin
check 1 "$cveldaut" -json -link "$sim,fault=lateguard:4500:twice" apply profile.bin
check 0 "$cveldaut" export profile.bin -
check 1 "$cveldaut" -link "$sim" download bad.txt

# ---- CVELDACF -----------------------------------------------------------------
# The editor under valgrind in a private 80x25 tmux terminal, driven as a user
# does: "key:K" sends tmux key names, "type:T" types text, "see:T" waits (up
# to a minute: valgrind is slow) until T is on the screen, "signal:S" sends
# the editor the signal S. ncurses keeps its screen tables until exit;
# reachable blocks are not counted.
editor=$dir/editor/CVELDACF
cp "$root/editor/help.txt" "$work/help.txt"
printf '\002' | cat - <(head -c 3000 /dev/urandom) >code.bin

check_editor() { # EXPECTED_STATUS STEP...
  local expected=$1
  shift
  local sock="velda-vg-$$-$runs" status="$work/editor.status" pid="$work/editor.pid"
  rm -f "$status" "$pid" "$work/valgrind.log"
  local run inner
  # The editor's own shell records its process id, then becomes valgrind.
  run="echo \$\$ > $(printf %q "$pid"); exec $(printf '%q ' "${valgrind_cmd[@]}") --log-file=valgrind.log"
  run+=" $(printf %q "$editor") -link $(printf %q "$sim")"
  inner="cd $(printf %q "$work") && bash -c $(printf %q "$run"); echo \$? > $(printf %q "$status")"
  tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 "TERM=screen bash -c $(printf %q "$inner")"
  local ok=1 step
  for step in "see:Edit File:" "$@"; do
    case $step in
      key:*) tmux -L "$sock" send-keys ${step#key:} ;;
      type:*) tmux -L "$sock" send-keys -l "${step#type:}" ;;
      signal:*) kill -s "${step#signal:}" "$(cat "$pid")" ;;
      see:*)
        local waited=0
        until tmux -L "$sock" capture-pane -p 2>/dev/null | grep -qF -- "${step#see:}"; do
          sleep 0.2
          waited=$((waited + 1))
          if [ $waited -ge 300 ]; then
            echo "editor: \"${step#see:}\" never came"
            tmux -L "$sock" capture-pane -p 2>/dev/null || true
            ok=0
            break 2
          fi
        done ;;
    esac
  done
  local waited=0
  while [ $ok -eq 1 ] && [ ! -s "$status" ] && [ $waited -lt 300 ]; do sleep 0.2; waited=$((waited + 1)); done
  tmux -L "$sock" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  local got
  got=$(cat "$status" 2>/dev/null || echo none)
  if [ $ok -ne 1 ] || [ "$got" != "$expected" ] || [ -s "$work/valgrind.log" ]; then
    failures=$((failures + 1))
    echo "FAILED (status $got, expected $expected): CVELDACF $*"
    cat "$work/valgrind.log" 2>/dev/null || true
  fi
}

quit=("key:x" "see:Do you want to quit" "key:Enter")
check_editor 0 "${quit[@]}"
check_editor 0 "key:q" "key:Enter" "see:Keyboard Device ID" "key:Enter" "${quit[@]}"
check_editor 0 "key:r" "key:Enter" "see:upload completed" "key:Enter" \
  "key:s" "key:Enter" "see:Please input the filename" "type:saved.bin" "key:Enter" "see:Save profile Completed" \
  "key:Enter" "key:l" "key:Enter" "see:Please input the filename" "type:saved.bin" "key:Enter" \
  "see:Load file completed" "key:Enter" "key:w" "key:Enter" "see:download completed" "key:Enter" "${quit[@]}"
check_editor 0 "key:p" "key:Enter" "see:Please input the field number" "type:1" "key:Enter" "see:Program field PF1" \
  "type:a" "see:A ^A" "key:Escape" "see:(1)PF1: A ^A" "key:x" "see:Save changes" "key:n" \
  "see:Do you want to quit" "key:Enter"
check_editor 0 "key:l" "key:Enter" "see:Please input the filename" "type:shop.txt" "key:Enter" \
  "see:Load file completed" "key:Enter" "see:(1)PF1: Shift A ^A ^Shift" "${quit[@]}"
check_editor 0 "key:c" "key:Enter" "see:CodeUpdate filename" "type:code.bin" "key:Enter" "see:CodeUpdate completed" \
  "key:Enter" "key:h" "see:Exit" "key:q" "${quit[@]}"
# A signal that ends the editor (the terminal put back from the handler), and
# two that end nothing.
check_editor $((128 + 15)) "key:p" "key:Enter" "see:Please input the field number" "signal:TERM"
check_editor 0 "signal:PIPE" "signal:XFSZ" "key:q" "key:Enter" "see:Keyboard Device ID" "key:Enter" "${quit[@]}"

echo "valgrind: $runs runs, $failures failed"
[ "$failures" -eq 0 ]
