#!/usr/bin/env bash
# Hardware-in-the-loop test. Boots a small Linux guest under QEMU with
# software emulation (-accel tcg, never KVM) and checks the project's own
# statically linked programs against QEMU's emulated 8042 keyboard controller
# and PS/2 keyboard (tests/hil/guest.sh says what is checked). The host half
# here builds the programs, makes the guest, runs it, types the keys the
# guest asks for through the QEMU monitor, and reports the guest's result.
#
# Installs what it needs on a Debian machine: qemu-system-x86, busybox-static
# and cpio, and the kernel that linux-image-cloud-amd64 depends on, fetched
# with apt-get download and unpacked (not installed) under build-hil/.
# Exit status 0 when every guest check passed.
set -euo pipefail
cd "$(dirname "$0")/../.."

WORK=$PWD/build-hil                  # build folder, kernel, guest; never another's
KERNEL_META=linux-image-cloud-amd64  # depends on one small kernel with serio_raw as a module
# A whole guest run (boot, about 60 s of checks, power-off) takes well under
# this; a guest that hangs is ended by its PID when it is up.
GUEST_LIMIT_S=150
POWEROFF_WAIT_S=10                   # after HIL-END, for the guest's own power-off
POLL_S=0.05                          # step of the console watch
GUEST_MEMORY_MB=256

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

scripts/setup.sh qemu-system-x86 busybox-static cpio binutils

# ---- The kernel: unpacked from its package, cached between runs -------------------

kernel_package() { apt-cache depends "$KERNEL_META" 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
pkg=$(kernel_package)
if [ -z "$pkg" ]; then
  $sudo apt-get update -qq
  pkg=$(kernel_package)
fi
[ -n "$pkg" ] || { echo "hil: no kernel package behind $KERNEL_META"; exit 1; }
kver=${pkg#linux-image-}
kdir=$WORK/kernel/$pkg
if [ ! -f "$kdir/boot/vmlinuz-$kver" ]; then
  rm -rf "$WORK/kernel"
  mkdir -p "$WORK/kernel/download"
  (cd "$WORK/kernel/download" && apt-get download -qq "$pkg" 2>"$WORK/kernel/download.log") ||
    { echo "hil: apt-get download $pkg failed:"; cat "$WORK/kernel/download.log"; exit 1; }
  dpkg -x "$WORK/kernel/download/${pkg}_"*.deb "$kdir"
  rm -rf "$WORK/kernel/download"
fi
modsrc=$kdir/lib/modules/$kver/kernel/drivers/input

# ---- The programs, statically linked ------------------------------------------------

cmake -S . -B "$WORK/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATIC_TOOLS=ON -DBUILD_TESTS=OFF >/dev/null
cmake --build "$WORK/build" -j "$(nproc)" --target CVELDAUT hil_probe >/dev/null

# ---- The guest: busybox, the programs, two modules, the checks as init -----------------

guest=$WORK/guest
rm -rf "$guest"
root=$guest/root
moddst=$root/lib/modules/$kver
mkdir -p "$root/bin" "$root/hil" "$moddst/kernel/drivers/input/serio"
cp /bin/busybox "$root/bin/busybox"
strip -o "$root/hil/CVELDAUT" "$WORK/build/cli/CVELDAUT"
strip -o "$root/hil/hil_probe" "$WORK/build/tests/hil/hil_probe"
cp "$modsrc/evdev.ko" "$moddst/kernel/drivers/input/"
cp "$modsrc/serio/serio_raw.ko" "$moddst/kernel/drivers/input/serio/"
# Neither module depends on another: what modprobe needs to find serio_raw.
printf '%s\n' "kernel/drivers/input/evdev.ko:" "kernel/drivers/input/serio/serio_raw.ko:" >"$moddst/modules.dep"
cp tests/hil/guest.sh "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$guest/initrd.gz"

# ---- Run it ---------------------------------------------------------------------------

console=$guest/console.log
monitor=$guest/monitor
mkfifo "$monitor.in" "$monitor.out"
: >"$console"
exec 3<>"$monitor.in" # read-write: opening never blocks
cat "$monitor.out" >"$guest/monitor.log" &
cat_pid=$!
timeout $((GUEST_LIMIT_S + POWEROFF_WAIT_S)) qemu-system-x86_64 \
  -accel tcg -machine pc -m $GUEST_MEMORY_MB -smp 1 -no-reboot -display none -nic none \
  -kernel "$kdir/boot/vmlinuz-$kver" -initrd "$guest/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1" \
  -serial "file:$console" -monitor "pipe:$monitor" &
qemu_pid=$!

finish() {
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  kill "$cat_pid" 2>/dev/null || true
  exec 3>&-
}
trap finish EXIT

started=$SECONDS
seen=0
ended=0
while :; do
  total=$(wc -l <"$console")
  if [ "$total" -gt "$seen" ]; then
    while IFS= read -r line; do
      line=${line%$'\r'}
      case $line in
        "HIL-INJECT "*)
          # One sendkey per key: QEMU queues them in order, 10 ms apart.
          for key in ${line#HIL-INJECT }; do printf 'sendkey %s\n' "$key" >&3; done
          ;;
        "HIL-END") ended=1 ;;
        "hil: "*) echo "$line" ;;
      esac
    done < <(sed -n "$((seen + 1)),${total}p" "$console")
    seen=$total
  fi
  [ $ended = 1 ] && break
  kill -0 "$qemu_pid" 2>/dev/null || break
  if [ $((SECONDS - started)) -ge $GUEST_LIMIT_S ]; then
    echo "hil: the guest did not finish within $GUEST_LIMIT_S s"
    break
  fi
  sleep $POLL_S
done

for _ in $(seq $((POWEROFF_WAIT_S * 20))); do
  kill -0 "$qemu_pid" 2>/dev/null || break
  sleep $POLL_S
done
echo "hil: guest run took $((SECONDS - started)) s"

result=$(tr -d '\r' <"$console" | grep -E '^hil: [0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
if [ $ended != 1 ] || [ -z "$result" ]; then
  echo "hil: the guest ended without its result; its console:"
  tr -d '\r' <"$console" | tail -n 40
  exit 1
fi
failed=$(echo "$result" | sed -E 's/.* ([0-9]+) failed$/\1/')
[ "$failed" -eq 0 ]
