# bash completion for CVELDAUT: its action words, its options, the forms of
# -link SPEC (with trace=FILE, which every link takes) and the options of
# the emulated keyboard, file names after the actions that take one; and for
# CVELDACF: its options and the same -link forms. Installed under both names,
# so that either loads it on demand.

# The action words, in one place. A word marked ":file" takes a file name
# as the next word, one marked ":files" the next two.
_cveldaut_actions=(query reset download:file upload:file codeupdate:file debugRead
  verify:file apply:file show:file export:files import:files diff:files)
_cveldaut_options=(-v -d -retry -link -json -version -backup)
# Options of -link sim:..., comma-separated; those ending in "=" take a value.
# They are the link's tables of options, word for word (tests/link compares).
_cveldaut_sim_options=(trace= absent clock=virtual clock=real byte= layout= msr=0 msr=1 ident=8 ident=10 ident=28
  firmware= state= fault= fault-skip= fault-count=)
_cveldaut_sim_faults=(silent drop: extra: header nibble: storm storm:fa storm:fe storm:ff noack late: lateguard: forget)

# Bash splits a word at ":" and "=" (COMP_WORDBREAKS) and replaces only its
# last piece: the replies lose what stands before it.
_cveldaut_trim_breaks() {
  local cur=$1 i c
  for ((i = ${#cur} - 1; i >= 0; i--)); do
    c=${cur:i:1}
    if [[ ($c == : || $c == =) && $COMP_WORDBREAKS == *"$c"* ]]; then
      COMPREPLY=("${COMPREPLY[@]#"${cur:0:i+1}"}")
      return
    fi
  done
}

# Replies that end in a separator await more of the same word.
_cveldaut_no_space_after_separators() {
  local r
  for r in "${COMPREPLY[@]}"; do
    [[ $r == *[:=,] ]] && compopt -o nospace && return
  done
}

# What follows -link: a link name and its options.
_cveldaut_link() {
  local cur=$1
  case $cur in
    trace=* | *[:,]trace=*)
      # The wire log, an option of every link (alone: of the default link).
      local done=${cur%"${cur##*trace=}"} w
      while IFS= read -r w; do COMPREPLY+=("$done$w"); done < <(compgen -f -- "${cur##*trace=}")
      ;;
    port:*)
      COMPREPLY=($(compgen -W "port:trace=" -- "$cur"))
      ;;
    serio:*,*)
      COMPREPLY=($(compgen -W "${cur%,*},trace=" -- "$cur"))
      ;;
    sim:*)
      # "sim:" and the options already given, then the option being typed.
      local done=${cur%"${cur##*[:,]}"} typing=${cur##*[:,]} words=() w
      case $typing in
        trace=* | state=*)
          while IFS= read -r w; do words+=("${typing%%=*}=$w"); done < <(compgen -f -- "${typing#*=}")
          ;;
        fault=*)
          for w in "${_cveldaut_sim_faults[@]}"; do words+=("fault=$w"); done
          ;;
        *)
          words=("${_cveldaut_sim_options[@]}")
          ;;
      esac
      for w in "${words[@]}"; do
        [[ $w == "$typing"* ]] && COMPREPLY+=("$done$w")
      done
      ;;
    serio:/*)
      local w
      while IFS= read -r w; do COMPREPLY+=("serio:$w"); done < <(compgen -f -- "${cur#serio:}")
      ;;
    serio:*)
      local w
      for w in /dev/serio_raw* /sys/bus/serio/devices/serio*; do
        [[ -e $w ]] && COMPREPLY+=("serio:${w##*/devices/}")
      done
      COMPREPLY=($(compgen -W "${COMPREPLY[*]} serio:port= serio:/" -- "$cur"))
      ;;
    *)
      COMPREPLY=($(compgen -W "sim sim: port serio: trace=" -- "$cur"))
      ;;
  esac
  _cveldaut_trim_breaks "$cur"
  _cveldaut_no_space_after_separators
}

_cveldaut() {
  local cur prev words cword
  _init_completion -n := || return

  case $prev in
    -retry | -version) return ;; # a count, a version X.Y.Z
    -backup)
      _filedir
      return
      ;;
    -link)
      _cveldaut_link "$cur"
      return
      ;;
  esac
  # The words as _init_completion joined them again (a name with ":" or "="
  # in it is one word), as $prev is.
  local a prev2=
  ((cword >= 2)) && prev2=${words[cword - 2]}
  for a in "${_cveldaut_actions[@]}"; do
    if [[ ($a == *:file* && $prev == "${a%%:*}") || ($a == *:files && $prev2 == "${a%%:*}") ]]; then
      _filedir
      return
    fi
  done

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_cveldaut_options[*]}" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "${_cveldaut_actions[*]%%:*}" -- "$cur"))
  fi
}
complete -F _cveldaut CVELDAUT

# CVELDACF: -link SPEC (again and again), or --help or --version alone.
_cveldacf() {
  local cur prev words cword
  _init_completion -n := || return

  if [[ $prev == -link ]]; then
    _cveldaut_link "$cur"
    return
  fi
  local w
  for w in "${words[@]:1:cword-1}"; do
    [[ $w == --help || $w == --version ]] && return
  done
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "-link --help --version" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "-link" -- "$cur"))
  fi
}
complete -F _cveldacf CVELDACF
