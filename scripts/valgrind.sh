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

# ---- CVELDACF -----------------------------------------------------------------
# EDITOR: its end-to-end runs go here once the editor has landed (in tmux, a
# fixed 80x25 terminal, keys sent, with the same valgrind_cmd): start-up and
# quit, load and save, the keyboard commands (query, upload, download, code
# update) on "$sim". ncurses keeps its screen tables until exit; reachable
# blocks are not counted as errors, and anything more that ncurses owns is
# suppressed in scripts/valgrind.supp with the reason beside it.

echo "valgrind: $runs runs, $failures failed"
[ "$failures" -eq 0 ]
