#!/bin/busybox sh
# The guest half of the hardware-in-the-loop test. It runs as init of a small
# Linux guest under QEMU and checks the project's programs against QEMU's
# emulated 8042 controller and PS/2 keyboard, for the three real links:
# binding mode (serio port rebound to serio_raw while taken over), stream mode
# (/dev/serio_raw0) and direct port access (i8042 driver unbound). Keys come
# from the host: a console line "HIL-INJECT KEY..." asks it to type them
# through the QEMU monitor. The last lines give the count of passed and
# failed checks and "HIL-END"; then the guest powers off.

/bin/busybox mkdir -p /proc /sys /dev /run /tmp /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/sbin:/bin:/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run # the programs keep their keyboard locks in /run/velda
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts # hil_probe tty runs programs on a pseudo-terminal
MODULES=/lib/modules/$(uname -r)/kernel/drivers/input
insmod $MODULES/evdev.ko

P=/hil                   # the programs under test
OUT=/tmp/out             # output of the program run last
PROGRAM_LIMIT=30         # seconds a program may take (a query takes about 8)
WAIT_STEP_US=50000       # polling step of the waits below
pass=0
fail=0

say() { echo "hil: $*"; }
show() { sed 's/^/hil:   | /' "$OUT"; }
check() { # NAME COMMAND...: one result line; the output shown on failure
  name=$1
  shift
  if "$@"; then
    pass=$((pass + 1))
    say "ok   $name"
  else
    fail=$((fail + 1))
    say "FAIL $name"
    show
  fi
}
run() { # PROGRAM ARGS...: output in $OUT, exit status in $RC
  timeout $PROGRAM_LIMIT "$@" >"$OUT" 2>&1
  RC=$?
}
has() { grep -qxF -- "$1" "$OUT"; }  # a whole line of the output
count() { grep -cxF -- "$1" "$OUT"; }
status_is() { [ "$RC" -eq "$1" ]; }
inject() { echo "HIL-INJECT $*"; }
wait_line() { # FILE LINE-START SECONDS
  i=0
  until grep -q "^$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt $(($3 * 20)) ] && return 1
    usleep $WAIT_STEP_US
  done
}

# ---- The guest's own keyboard ---------------------------------------------------

kbd_port() {
  for d in /sys/bus/serio/devices/*; do
    [ "$(cat "$d/description" 2>/dev/null)" = "i8042 KBD port" ] && echo "${d##*/}" && return 0
  done
  return 1
}
port_driver() { readlink "/sys/bus/serio/devices/$1/driver" 2>/dev/null | sed 's|.*/||'; }
port_event() {
  for e in /sys/bus/serio/devices/$1/input/input*/event*; do
    [ -e "$e" ] && echo "${e##*/}" && return 0
  done
  return 1
}
kbd_driver() { p=$(kbd_port) && port_driver "$p"; }
# atkbd drives serio port PORT, and the key "a" typed by TYPIST reaches the
# port's input event device as KEY_A pressed and released (type 1, code 30,
# value 1, then 0).
atkbd_bound() { # PORT: waits until atkbd drives it with an input device, bounded
  i=0
  until [ "$(port_driver "$1")" = atkbd ] && port_event "$1" >/dev/null; do
    i=$((i + 1))
    [ $i -gt 100 ] && return 1 # atkbd probes the keyboard after a rebind
    usleep $WAIT_STEP_US
  done
}
key_reaches_system() { # PORT TYPIST
  atkbd_bound "$1" || return 1
  rm -f "/tmp/ev.$1"
  # The event device is opened here, before the key is typed, and handed to
  # the reader: an event device gives a reader only what comes after it was
  # opened, and a reader that opens it itself may start after the key on a
  # busy guest. Each stroke is three events (the scan code, the key, the
  # report's end), the press's and the release's.
  { timeout 5 dd of="/tmp/ev.$1" bs=24 count=6 <&3 2>/dev/null & } 3<"/dev/input/$(port_event "$1")" || return 1
  reader=$!
  $2 a
  wait $reader
  [ "$(od -An -tx1 -v -w24 "/tmp/ev.$1" | sed -n 's/.* 01 00 1e 00 \(0[01]\) 00 00 00$/\1/p' | tr '\n' ' ')" = "01 00 " ]
}
# The guest's keyboard: a key typed on the host through the QEMU monitor.
keyboard_works() { p=$(kbd_port) && key_reaches_system "$p" inject; }

# ---- Checks of the programs on one link ------------------------------------------

# After each program: the guest's keyboard works again (binding mode), or the
# keyboard port is as the section set it up (stream mode, port access).
AFTER=true

# The raw dump of one query attempt. A standard keyboard answers each of E1,
# the two guard bytes and E2 with FE. Through the kernel (serio modes) every
# answer is taken at once on IRQ1; with direct port access the four bytes go
# out back to back, and QEMU's keyboard drops a command's answer not yet read
# when the next command comes. The link takes in the byte the controller
# holds before it sends E2 (it came before E2, so it is no part of E2's
# answer), then E2's own: two FE are left.
QUERY_DUMP="Get 4 scancode: 0xfe 0xfe 0xfe 0xfe"

query_checks() {
  run $P/CVELDAUT -d "$@" query
  check "$LABEL: query reports the keyboard not found" status_is 1
  check "$LABEL: query message" has "Message : Couldn't Found ORV Compact VELDA Keyboard"
  check "$LABEL: query made RETRY_TIME (5) attempts, each dumped as \"$QUERY_DUMP\"" \
    [ "$(count "$QUERY_DUMP")" -eq 5 ]
  check "$LABEL: keyboard back after query" $AFTER
  run $P/hil_probe "$@" id
  check "$LABEL: device ID" has "Device ID : 0x83 0xab"
  check "$LABEL: keyboard back after device ID" $AFTER
}

# The checks of debugRead and getPositionCode take who types the keys (inject
# for QEMU's keyboard, peer_type for the emulated one), the folder their files
# go in (its "out" is $OUT again after them) and the link's arguments.
debugread_checks() { # TYPIST FOLDER LINK-ARGS...
  typist=$1
  dir=$2
  shift 2
  rm -f $dir/keys.out
  (timeout $PROGRAM_LIMIT $P/hil_probe tty $dir/keys.out $P/CVELDAUT "$@" debugRead; echo $? >$dir/keys.rc) &
  reader=$!
  # The link line comes as the link starts; the take-over follows at once,
  # and debugRead then listens for 3 s of silence.
  wait_line $dir/keys.out "Link : " 10
  usleep 500000
  $typist a shift-a
  usleep 700000
  $typist left esc
  wait $reader
  OUT=$dir/keys.out
  RC=$(cat $dir/keys.rc)
  check "$LABEL: debugRead exits 0" status_is 0
  check "$LABEL: debugRead shows the scan codes of a, shift-a, left, esc typed on the keyboard" \
    has "Get 12 scancode: 0x1e 0x9e 0x2a 0x1e 0x9e 0xaa 0xe0 0x4b 0xe0 0xcb 0x1 0x81"
  OUT=$dir/out
  check "$LABEL: keyboard back after debugRead" $AFTER
}

poscode_checks() { # TYPIST FOLDER LINK-ARGS...
  typist=$1
  dir=$2
  shift 2
  rm -f $dir/pc
  (timeout $PROGRAM_LIMIT $P/hil_probe "$@" poscode >$dir/pc 2>&1) &
  reader=$!
  n=1
  for key in a alt_r left esc; do
    wait_line $dir/pc "ready $n" 10 || break
    usleep 300000
    $typist $key
    wait_line $dir/pc "code $n " 10 || break
    n=$((n + 1))
    # The release of right Alt is a code of its own; the next call takes
    # it when it arrives while a call listens (it may reach the system
    # instead while the keyboard is given back between calls).
    usleep 300000
    grep -q "^code $n 0xbe" $dir/pc && n=$((n + 1))
  done
  wait $reader
  OUT=$dir/pc
  check "$LABEL: the capture box's getPositionCode returns 0x1f 0x3e 0x7f 0x1 for a, right Alt, left, esc" \
    [ "$(sed -n 's/^code [0-9]* //p' $dir/pc | grep -v '^0xbe$' | tr '\n' ' ')" = "0x1f 0x3e 0x7f 0x1 " ]
  OUT=$dir/out
  check "$LABEL: keyboard back after getPositionCode" $AFTER
}

device_checks() { # DESCRIPTION-LINE LINK-ARGS...
  expect=$1
  shift
  run $P/CVELDAUT -v "$@" reset
  check "$LABEL: reset exits 0" status_is 0
  check "$LABEL: -v names the link and why" has "$expect"
  check "$LABEL: keyboard back after reset" $AFTER
  query_checks "$@"
  debugread_checks inject /tmp "$@"
  poscode_checks inject /tmp "$@"
}

# ---- Binding mode: the default while atkbd drives the keyboard port ------------------

LABEL=binding
say "--- binding mode"
fresh_boot() { [ "$(kbd_driver)" = atkbd ] && ! grep -q "^serio_raw " /proc/modules; }
check "binding: atkbd drives the keyboard port at boot, serio_raw not loaded" fresh_boot
check "binding: the guest's keyboard works at boot" keyboard_works
AFTER=keyboard_works
device_checks "Link : serio (default: $(kbd_port) is the keyboard controller's keyboard port (atkbd); taking the keyboard over binds it to serio_raw)"
check "binding: the link loaded serio_raw itself" grep -q "^serio_raw " /proc/modules
run $P/CVELDAUT -v -link serio:$(kbd_port) reset
check "binding: -link serio:$(kbd_port) is taken as given" has "Link : serio (selected with -link serio:$(kbd_port))"
# A fatal signal while the keyboard is taken over: the guard gives it back.
(timeout $PROGRAM_LIMIT $P/hil_probe tty /tmp/sig $P/CVELDAUT debugRead) &
wait_line /tmp/sig "Link : " 10
usleep 300000
check "binding: serio_raw drives the port while taken over" [ "$(kbd_driver)" = serio_raw ]
kill -TERM $(pidof CVELDAUT)
wait
check "binding: keyboard back after SIGTERM" keyboard_works
rmmod serio_raw # its nodes are numbered from 0 again when it comes back

# ---- Stream mode: /dev/serio_raw0 set up by hand ---------------------------------------

LABEL=stream
AFTER=true
say "--- stream mode"
modprobe serio_raw
# drvctl takes the driver's name as it is: no line end.
echo -n serio_raw >/sys/bus/serio/devices/$(kbd_port)/drvctl
check "stream: /dev/serio_raw0 is there" [ -c /dev/serio_raw0 ]
device_checks "Link : serio (default: /dev/serio_raw0 exists)"
run $P/CVELDAUT -v -link serio:/dev/serio_raw0 reset
check "stream: -link serio:/dev/serio_raw0 is taken as given" has "Link : serio (selected with -link serio:/dev/serio_raw0)"
check "stream: serio_raw still drives the port (the link rebinds nothing)" [ "$(kbd_driver)" = serio_raw ]
echo -n atkbd >/sys/bus/serio/devices/$(kbd_port)/drvctl
check "stream: keyboard back once atkbd is bound again" keyboard_works

# ---- Direct port access: the kernel's i8042 driver unbound -----------------------------

LABEL=port
say "--- direct port access"
run $P/CVELDAUT -v -link port reset
check "port: refused while the kernel's i8042 driver owns the controller" \
  has "Link : not available: the kernel's i8042 driver owns the keyboard controller"
echo i8042 >/sys/bus/platform/drivers/i8042/unbind
QUERY_DUMP="Get 2 scancode: 0xfe 0xfe"
device_checks "Link : port (default: no /dev/serio_raw0, no serio port of the keyboard controller; no kernel driver owns the keyboard controller)"
run $P/CVELDAUT -v -link port reset
check "port: -link port is taken as given" has "Link : port (selected with -link port)"
echo i8042 >/sys/bus/platform/drivers/i8042/bind
check "port: keyboard back once i8042 is bound again" keyboard_works

# ---- The emulated keyboard behind the kernel: userio ports -------------------------------
#
# emu_peer registers a serio port through /dev/userio and answers on it as
# the project's emulated keyboard (its device firmware, layout, versions and
# faults). The kernel treats the port as the PC's keyboard port: atkbd binds
# it and probes the keyboard, serio_raw binds it through drvctl, and every
# byte of every transfer goes through the serio core and serio_raw's queue
# and write path. Each sequence below has a peer and a port of its own and
# runs beside the others (most of their time is the keyboard's quiet time
# that ends an answer); each counts its checks in its folder.

insmod $MODULES/serio/userio.ko
U=/tmp/userio
mkdir -p $U
cat >$U/front.txt <<'TEXT'
ORV Compact VELDA Keyboard profile, text form 1
PF1+PF17: F1 ^F1
PF2: O ^O K ^K Enter ^Enter
MSR T1 Head: Shift 5 ^5 ^Shift
Key to Key Delay: 10
TEXT
cat >$U/back.txt <<'TEXT'
ORV Compact VELDA Keyboard profile, text form 1
PF3: Ctrl C ^C ^Ctrl
Key to Key Delay: 20
TEXT
$P/CVELDAUT import $U/front.txt $U/front.cfg >/dev/null
$P/CVELDAUT import $U/back.txt $U/back.cfg >/dev/null
head -c 3000 /dev/urandom >$U/fw.bin
# What the utility prints for the emulated keyboard (layout and MSR as its
# peer was told, the firmware's versions, the multifunction keyboard's ID).
query_found() { # LAYOUT-TEXT MSR-LINE
  printf '\nORV Compact VELDA Keyboard Configuration Utility(v 1.1.33):\n'
  printf 'ORV Compact VELDA Keyboard Keyboard Found %s\n%s\n' "$1" "$2"
  printf 'Resident Firmware v1.0.2\tApplication Firmware v1.1.0\tRWConfig v0.0.3\n\n'
  printf 'Keyboard Device ID : 0x83 0xab\n'
}

# A peer on a new userio port, with the emulated keyboard's OPTIONS, in the
# folder $U/NAME: its port's name in "port", the keys it types taken from
# the FIFO "keys" (held open read-write by the peer, so that it never sees an
# end). Peers start one at a time: each knows its port as the one that was
# not there before it registered.
peer_start() { # NAME OPTIONS
  D=$U/$1
  mkdir -p $D
  mkfifo $D/keys
  $P/emu_peer userio "trace=$D/peer.trace${2:+,$2}" 0<>$D/keys >$D/peer.out 2>&1 &
  wait_line $D/peer.out "port " 10 && sed -n 's/^port //p' $D/peer.out >$D/port
}
peer_type() { echo "$*" >$D/keys; }
uptime_ms() { # to 10 ms
  read -r up _ </proc/uptime
  cs=${up#*.}
  echo $((${up%.*} * 1000 + ${cs#0} * 10))
}
# A moment after binding a keyboard, atkbd sets its LEDs and typematic rate;
# a key that comes while it waits for the answers is taken for one (as on a
# counter). The peer's log tells when the keyboard's line is quiet again.
peer_line_quiet() {
  last=-1
  for i in $(seq 50); do
    n=$(wc -c <$D/peer.trace)
    [ "$n" = "$last" ] && return 0
    last=$n
    usleep 200000
  done
  return 1
}
# The key's release has reached the system when this returns, so that it
# never lands in the next program's capture.
peer_keyboard_works() {
  atkbd_bound "$UPORT" && peer_line_quiet && key_reaches_system "$UPORT" peer_type && return 0
  say "  $UPORT: driver '$(port_driver "$UPORT")', event device '$(port_event "$UPORT")'; the kernel's last words:"
  dmesg | tail -n 8 | sed 's/^/hil:   | /'
  say "  the events read from it:"
  od -An -tx1 -v -w24 "/tmp/ev.$UPORT" 2>/dev/null | sed 's/^/hil:   |/'
  return 1
}
raw_node() { ls /sys/bus/serio/devices/$1/misc 2>/dev/null | grep '^serio_raw'; }
# Stream mode: the port stays with serio_raw, on the node it had.
still_raw() { [ "$(port_driver "$UPORT")" = serio_raw ] && [ "$(raw_node "$UPORT")" = "$NODE" ]; }
same_output() { printf '%s\n' "$1" | cmp -s - "$OUT"; }
has_match() { grep -q -- "$1" "$OUT"; }

u_query() { # LAYOUT-TEXT MSR-LINE
  run $P/CVELDAUT -link $LINK query
  check "$LABEL: query finds the emulated keyboard" status_is 0
  check "$LABEL: query reports its layout, MSR, firmware versions and device ID" \
    same_output "$(query_found "$1" "$2")"
  check "$LABEL: keyboard back after query" $AFTER
}
u_download() {
  run $P/CVELDAUT -link $LINK download $U/front.cfg
  check "$LABEL: download exits 0" status_is 0
  check "$LABEL: download reports success" has "download keyboard profile completely"
  check "$LABEL: keyboard back after download" $AFTER
}
u_upload() {
  rm -f $D/up.cfg
  run $P/CVELDAUT -link $LINK upload $D/up.cfg
  check "$LABEL: upload exits 0" status_is 0
  check "$LABEL: upload gives back the profile downloaded, byte for byte" cmp -s $D/up.cfg $U/front.cfg
  check "$LABEL: keyboard back after upload" $AFTER
}
u_verify() {
  run $P/CVELDAUT -link $LINK verify $U/front.cfg
  check "$LABEL: verify finds the profile on the keyboard" has "The keyboard holds $U/front.cfg"
  check "$LABEL: verify exits 0" status_is 0
  check "$LABEL: keyboard back after verify" $AFTER
}
u_apply() {
  run $P/CVELDAUT -link $LINK apply $U/back.cfg
  check "$LABEL: apply of another profile exits 0" status_is 0
  # From the emulated keyboard's start-up profile (all empty): PF3 and the delay.
  check "$LABEL: apply writes the fields that differ" has "The keyboard now holds $U/back.cfg: 2 fields changed"
  check "$LABEL: keyboard back after apply" $AFTER
  run $P/CVELDAUT -link $LINK apply $U/back.cfg
  check "$LABEL: apply of the same profile again exits 0" status_is 0
  check "$LABEL: apply then sends nothing" has "The keyboard already holds $U/back.cfg: nothing was sent"
  check "$LABEL: keyboard back after the second apply" $AFTER
}
u_codeupdate() {
  run $P/CVELDAUT -v -link $LINK codeupdate $U/fw.bin
  check "$LABEL: code update exits 0" status_is 0
  check "$LABEL: code update is acknowledged (the keyboard's check byte matched)" has "code update completely"
  check "$LABEL: code update tells its time and shows its progress every 1024 bytes" \
    sh -c "grep -q 'Estimate time:13 sec , send 3000 byte' $OUT && grep -qF ' (0x0)  (0x400)  (0x800) ' $OUT"
  check "$LABEL: keyboard back after code update" $AFTER
}
u_debugread() { debugread_checks peer_type $D -link $LINK; }
u_capture() { poscode_checks peer_type $D -link $LINK; }
u_lock() {
  (timeout $PROGRAM_LIMIT $P/CVELDAUT -v -link $LINK download $U/front.cfg >$D/first 2>&1; echo $? >$D/first.rc) &
  first=$!
  wait_line $D/first "Link : " 10
  run $P/CVELDAUT -v -link $LINK query
  wait $first
  check "$LABEL: a second run meanwhile waits for the first to give the keyboard back" \
    has_match "^Link : .* is in use by process [0-9]* (CVELDAUT); waiting for it$"
  check "$LABEL: and then finds the keyboard" has "ORV Compact VELDA Keyboard Keyboard Found (U.S. Layout)."
  check "$LABEL: the second run exits 0" status_is 0
  OUT=$D/first
  RC=$(cat $D/first.rc)
  # -v: the last diagnostics end on the same line.
  check "$LABEL: the first run's download is whole" has_match "download keyboard profile completely$"
  check "$LABEL: the first run exits 0" status_is 0
  OUT=$D/out
  check "$LABEL: keyboard back after both" $AFTER
}
# Last of its sequence: the keyboard is left in the middle of a download.
u_signal() {
  rm -f $D/sig.trace
  $P/CVELDAUT -link $LINK,trace=$D/sig.trace download $U/front.cfg >$D/out 2>&1 &
  victim=$!
  # The download has opened: its guard went out, the link waits out the
  # keyboard's answer to it with the keyboard taken over.
  wait_line $D/sig.trace "> e3" 20
  usleep 300000
  kill -TERM $victim
  wait $victim
  RC=$?
  check "$LABEL: SIGTERM in the middle of a download ends the utility by that signal" status_is 143
  check "$LABEL: the trace shows the keyboard given back last" \
    [ "$(grep '^c ' $D/sig.trace | tail -n 1)" = "c a8" ]
  check "$LABEL: keyboard back after SIGTERM" $AFTER
}
# The trace of a download on the link against the keyboard's own record of
# it: the bytes each side wrote are the bytes the other received, in order,
# none lost or added on the way through the kernel.
u_trace() {
  mark=$(wc -l <$D/peer.trace)
  run $P/CVELDAUT -link $LINK,trace=$D/link.trace download $U/front.cfg
  check "$LABEL: a traced download exits 0" status_is 0
  tail -n +$((mark + 1)) $D/peer.trace >$D/peer.part
  for way in ">:the link wrote reached the keyboard" "<:the keyboard sent reached the link"; do
    grep "^${way%%:*} " $D/link.trace >$D/a
    grep "^${way%%:*} " $D/peer.part >$D/b
    OUT=$D/trace.diff
    { wc -l $D/a $D/b; diff $D/a $D/b | head -n 20; } >$OUT
    check "$LABEL: trace: every byte ${way#*:}, in order" sh -c "[ \$(wc -l <$D/a) -gt 1280 ] && cmp -s $D/a $D/b"
  done
  OUT=$D/out
}

# A sequence's peer, its folder D and port UPORT; false when it has none.
userio_peer() { # NAME
  D=$U/$1
  OUT=$D/out
  UPORT=$(cat $D/port 2>/dev/null)
  [ -n "$UPORT" ] && [ "$UPORT" != none ] && return 0
  fail=$((fail + 1))
  say "FAIL $LABEL: the peer $1 has no userio port"
  sed 's/^/hil:   | /' $D/peer.out
  return 1
}
userio_binding() { # NAME LINK-FORM STEPS...
  LABEL="userio binding"
  AFTER=peer_keyboard_works
  userio_peer $1 || return
  case $2 in
    port) LINK=serio:port=$UPORT ;;
    sysfs) LINK=serio:/sys/bus/serio/devices/$UPORT ;;
    *) LINK=serio:$UPORT ;;
  esac
  check "$LABEL: atkbd takes the emulated keyboard's port ($UPORT) and its keys reach the system" peer_keyboard_works
  shift 2
  for step in "$@"; do $step; done
}
userio_stream() { # NAME LINK-FORM STEPS...
  LABEL="userio stream"
  userio_peer $1 || return
  check "$LABEL: atkbd takes the emulated keyboard's port ($UPORT) first" peer_keyboard_works
  echo -n serio_raw >/sys/bus/serio/devices/$UPORT/drvctl
  NODE=$(raw_node $UPORT)
  check "$LABEL: serio_raw bound to $UPORT by hand gives /dev/$NODE" [ -c "/dev/$NODE" ]
  AFTER=still_raw
  case $2 in
    port) LINK=serio:port=$UPORT ;;
    *) LINK=serio:/dev/$NODE ;;
  esac
  shift 2
  for step in "$@"; do $step; done
  bind_begun=$(uptime_ms)
  echo -n atkbd >/sys/bus/serio/devices/$UPORT/drvctl # atkbd probes the keyboard within the write
  say "  ($UPORT: binding atkbd took $(($(uptime_ms) - bind_begun)) ms)"
  check "$LABEL: keyboard back once atkbd is bound again" peer_keyboard_works
}
u_query_us() { u_query "(U.S. Layout)." "MSR Function Detect ."; }
u_query_euro() { u_query "(EURO Layout: French,German,Spanish,Canadian French,UK)." "No MSR Function ."; }
u_refused() {
  run $P/CVELDAUT -link $LINK download $U/front.cfg
  check "$LABEL: a download the keyboard refuses fails" status_is 1
  check "$LABEL: and says so" has "download failed "
  check "$LABEL: keyboard back after the refused download" $AFTER
}

say "--- userio: the emulated keyboard behind the kernel's serio core"
peer_start bind-a "layout=2,msr=0"
peer_start bind-b ""
peer_start bind-c ""
peer_start stream-a ""
peer_start stream-b ""
peer_start stream-c ""
peer_start fault "fault=noack"
sequences=""
userio_run() { # SEQUENCE NAME ARGS...: in the background, its counts in its folder
  (
    pass=0
    fail=0
    begun=$(date +%s)
    "$@"
    echo "$pass $fail" >$U/$2/count
    say "--- userio $2: $pass passed, $fail failed in $(($(date +%s) - begun)) s"
  ) &
  sequences="$sequences $!"
}
userio_run userio_binding bind-a port u_query_euro u_download u_upload u_verify
userio_run userio_binding bind-b sysfs u_apply u_codeupdate
userio_run userio_binding bind-c name u_debugread u_capture u_lock u_signal
userio_run userio_stream stream-a node u_trace u_upload u_verify
userio_run userio_stream stream-b port u_apply u_codeupdate u_query_us
userio_run userio_stream stream-c node u_debugread u_capture u_lock u_signal
userio_run userio_binding fault port u_refused
wait $sequences # the peers go on: they are no sequence's
for c in bind-a bind-b bind-c stream-a stream-b stream-c fault; do
  if [ -f $U/$c/count ]; then
    read -r p f <$U/$c/count
    pass=$((pass + p))
    fail=$((fail + f))
  else
    fail=$((fail + 1))
    say "FAIL userio $c: the sequence ended early"
  fi
done

say "$pass passed, $fail failed"
echo "HIL-END"
poweroff -f
