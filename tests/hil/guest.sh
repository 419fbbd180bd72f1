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
kbd_driver() { p=$(kbd_port) && readlink "/sys/bus/serio/devices/$p/driver" | sed 's|.*/||'; }
kbd_event() {
  p=$(kbd_port) || return 1
  for e in /sys/bus/serio/devices/$p/input/input*/event*; do
    [ -e "$e" ] && echo "${e##*/}" && return 0
  done
  return 1
}
# atkbd drives the keyboard port, and a key typed on the host reaches the
# keyboard's input event device as KEY_A pressed (type 1, code 30, value 1).
keyboard_works() {
  i=0
  until [ "$(kbd_driver)" = atkbd ] && kbd_event >/dev/null; do
    i=$((i + 1))
    [ $i -gt 100 ] && return 1 # atkbd probes the keyboard after a rebind
    usleep $WAIT_STEP_US
  done
  rm -f /tmp/ev
  timeout 5 dd if=/dev/input/$(kbd_event) of=/tmp/ev bs=24 count=3 2>/dev/null &
  usleep 300000
  inject a
  wait
  od -An -tx1 -v -w24 /tmp/ev | grep -q '01 00 1e 00 01 00 00 00$'
}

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

debugread_checks() {
  rm -f /tmp/keys
  (timeout $PROGRAM_LIMIT $P/hil_probe tty /tmp/keys $P/CVELDAUT "$@" debugRead; echo $? >/tmp/keys.rc) &
  # The link line comes as the link starts; the take-over follows at once,
  # and debugRead then listens for 3 s of silence.
  wait_line /tmp/keys "Link : " 10
  usleep 500000
  inject a shift-a
  usleep 700000
  inject left esc
  wait
  OUT=/tmp/keys
  RC=$(cat /tmp/keys.rc)
  check "$LABEL: debugRead exits 0" status_is 0
  check "$LABEL: debugRead shows the scan codes of a, shift-a, left, esc" \
    has "Get 12 scancode: 0x1e 0x9e 0x2a 0x1e 0x9e 0xaa 0xe0 0x4b 0xe0 0xcb 0x1 0x81"
  OUT=/tmp/out
  check "$LABEL: keyboard back after debugRead" $AFTER
}

poscode_checks() {
  rm -f /tmp/pc
  (timeout $PROGRAM_LIMIT $P/hil_probe "$@" poscode >/tmp/pc 2>&1; echo $? >/tmp/pc.rc) &
  n=1
  for key in a alt_r left esc; do
    wait_line /tmp/pc "ready $n" 10 || break
    usleep 300000
    inject $key
    wait_line /tmp/pc "code $n " 10 || break
    n=$((n + 1))
    # The release of right Alt is a code of its own; the next call takes
    # it when it arrives while a call listens (it may reach the system
    # instead while the keyboard is given back between calls).
    usleep 300000
    grep -q "^code $n 0xbe" /tmp/pc && n=$((n + 1))
  done
  wait
  OUT=/tmp/pc
  RC=$(cat /tmp/pc.rc)
  check "$LABEL: getPositionCode returns 0x1f 0x3e 0x7f 0x1 for a, right Alt, left, esc" \
    [ "$(sed -n 's/^code [0-9]* //p' /tmp/pc | grep -v '^0xbe$' | tr '\n' ' ')" = "0x1f 0x3e 0x7f 0x1 " ]
  OUT=/tmp/out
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
  debugread_checks "$@"
  poscode_checks "$@"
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

say "$pass passed, $fail failed"
echo "HIL-END"
poweroff -f
