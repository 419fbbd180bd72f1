# Runs phases side by side as far as their needs allow and says how long each
# took. Sourced by scripts/test.sh and scripts/harden.sh; needs bash 5.1.
#
# A phase is one line:  NAME NEEDS COMMAND...
#   NAME     one word
#   NEEDS    the phases that must have passed before it starts, comma-separated,
#            or "-" for none; "alone" for a phase that runs by itself: after
#            every phase listed before it, and before every phase listed after
#            it (one that installs a system package, say)
#   COMMAND  run by bash in the top folder; its output goes to a log that is
#            shown whole when the phase ends, so phases never mix their lines
#
# run_phases LINE... starts every phase whose needs have passed, as soon as
# they have; after a failure it starts no more and waits for those running.
# It prints a table of the phases' times and returns 1 when any failed or
# could not run.

run_phases() {
  local -a name need cmd
  local -A state # waiting, running, passed, failed, skipped
  local -A started took pid_phase
  local line n w c i
  for line in "$@"; do
    read -r n w c <<<"$line"
    name+=("$n") need+=("$w") cmd+=("$c")
    state[$n]=waiting
  done
  local logs
  logs=$(mktemp -d)
  local begin=$SECONDS stop=0 running=0

  # Whether phase i may start now.
  phase_ready() {
    local i=$1 j d
    if [ "${need[i]}" = alone ]; then
      ((running == 0)) || return 1
      for ((j = 0; j < i; j++)); do [ "${state[${name[j]}]}" = passed ] || return 1; done
      return 0
    fi
    for ((j = 0; j < ${#name[@]}; j++)); do
      [ "${state[${name[j]}]}" = running ] && [ "${need[j]}" = alone ] && return 1
      # An alone phase listed before this one must have run.
      ((j < i)) && [ "${need[j]}" = alone ] && [ "${state[${name[j]}]}" != passed ] && return 1
    done
    [ "${need[i]}" = - ] && return 0
    local -a deps
    IFS=, read -r -a deps <<<"${need[i]}"
    for d in "${deps[@]}"; do [ "${state[$d]:-}" = passed ] || return 1; done
  }

  while :; do
    if ((!stop)); then
      for ((i = 0; i < ${#name[@]}; i++)); do
        [ "${state[${name[i]}]}" = waiting ] && phase_ready "$i" || continue
        echo "==== ${name[i]}: started"
        bash -c "set -euo pipefail; ${cmd[i]}" >"$logs/${name[i]}.log" 2>&1 &
        pid_phase[$!]=${name[i]}
        started[${name[i]}]=$SECONDS
        state[${name[i]}]=running
        running=$((running + 1))
        [ "${need[i]}" = alone ] && break
      done
    fi
    ((running > 0)) || break
    local done_pid status=0
    wait -n -p done_pid || status=$?
    n=${pid_phase[$done_pid]}
    running=$((running - 1))
    took[$n]=$((SECONDS - started[$n]))
    cat "$logs/$n.log"
    if [ "$status" -eq 0 ]; then
      state[$n]=passed
      echo "==== $n: passed in ${took[$n]} s"
    else
      state[$n]=failed
      stop=1
      echo "==== $n: FAILED (status $status) after ${took[$n]} s"
    fi
  done
  rm -rf "$logs"

  local failed=0
  echo "==== phases (wall time $((SECONDS - begin)) s)"
  for n in "${name[@]}"; do
    [ "${state[$n]}" = waiting ] && state[$n]=skipped
    [ "${state[$n]}" = passed ] || failed=1
    printf '  %-16s %-8s %s\n' "$n" "${state[$n]}" "${took[$n]:+${took[$n]} s}"
  done
  return $failed
}

# phases_pick "NAME..." LINE...: into PICKED the lines of the phases named
# (every phase when none is), their needs cut to the phases picked; 2 when a
# name is no phase's.
phases_pick() {
  local names=" $1 " line n w c d
  shift
  local -A known keep
  for line; do
    read -r n w c <<<"$line"
    known[$n]=1
    [[ $names == "  " || $names == *" $n "* ]] && keep[$n]=1
  done
  for n in $names; do
    [ -n "${known[$n]:-}" ] || { echo "no such phase: $n" >&2; return 2; }
  done
  PICKED=()
  for line; do
    read -r n w c <<<"$line"
    [ -n "${keep[$n]:-}" ] || continue
    if [ "$w" != - ] && [ "$w" != alone ]; then
      local -a deps kept=()
      IFS=, read -r -a deps <<<"$w"
      for d in "${deps[@]}"; do [ -n "${keep[$d]:-}" ] && kept+=("$d"); done
      w=$(IFS=,; echo "${kept[*]}")
      w=${w:--}
    fi
    PICKED+=("$n $w $c")
  done
}
