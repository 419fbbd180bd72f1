#!/usr/bin/env bash
# Hardware-in-the-loop test. Boots a small Linux guest under QEMU with
# software emulation (-accel tcg, never KVM) and checks the project's own
# statically linked programs against QEMU's emulated 8042 keyboard controller
# and PS/2 keyboard, and against the project's emulated keyboard behind the
# kernel's user-space serio port driver (userio), through the kernel's serio
# core, atkbd and serio_raw (tests/hil/guest.sh says what is checked). The
# host half here builds the programs and the userio module, makes the guest,
# runs it, types the keys the guest asks for through the QEMU monitor, and
# reports the guest's result.
#
# Installs what it needs on a Debian machine: qemu-system-x86, busybox-static,
# cpio, and gcc-12 and make for the module; and fetches with apt-get download,
# unpacking them (never installing) under build-hil/: the kernel that
# linux-image-cloud-amd64 depends on, and for userio.ko, which Debian's
# kernels leave out, the kernel's own source package and the headers packages
# of that kernel. Both are kept there for the next run.
# Exit status 0 when every guest check passed.
set -euo pipefail
cd "$(dirname "$0")/../.."

WORK=$PWD/build-hil                  # build folder, kernel, guest; never another's
FLAVOUR=cloud-amd64                  # one small kernel, serio_raw as a module
KERNEL_META=linux-image-$FLAVOUR
# A whole guest run (boot, about 60 s of checks, power-off) takes well under
# this; a guest that hangs is ended by its PID when it is up.
GUEST_LIMIT_S=150
POWEROFF_WAIT_S=10                   # after HIL-END, for the guest's own power-off
POLL_S=0.05                          # step of the console watch
GUEST_MEMORY_MB=256

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

scripts/setup.sh qemu-system-x86 busybox-static cpio binutils gcc-12 make xz-utils libelf1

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

# ---- userio.ko for that kernel, built out of tree, cached -------------------------------

# The kernel's source package of the same version gives userio.c (nothing
# else of it is unpacked); the headers of the guest's kernel, with their
# common part and the kernel's build tools, build it. Their Makefile names
# the common part by its installed path, which is pointed at the unpacked
# one instead.
kversion=$(apt-cache show "$pkg" | awk '/^Version:/ { print $2; exit }')
series=$(echo "$kver" | cut -d. -f1-2) # 6.1
abi=${kver%-"$FLAVOUR"}                # 6.1.0-59
uio=$WORK/userio/$kver
userio_ko=$uio/userio.ko
if [ ! -f "$userio_ko" ]; then
  rm -rf "$WORK/userio"
  mkdir -p "$uio/download" "$uio/tree" "$uio/module"
  (cd "$uio/download" && apt-get download -qq "linux-source-$series=$kversion" "linux-headers-$kver=$kversion" \
    "linux-headers-$abi-common=$kversion" "linux-kbuild-$series=$kversion" 2>"$uio/download.log") ||
    { echo "hil: apt-get download of the kernel's source and headers failed:"; cat "$uio/download.log"; exit 1; }
  for deb in "$uio/download"/*.deb; do dpkg -x "$deb" "$uio/tree"; done
  tar -xJf "$uio/tree/usr/src/linux-source-$series.tar.xz" -C "$uio/module" --strip-components=4 \
    "linux-source-$series/drivers/input/serio/userio.c"
  headers=$uio/tree/usr/src/linux-headers-$kver
  sed -i "s|^include /usr/src/|include $uio/tree/usr/src/|" "$headers/Makefile"
  echo "obj-m := userio.o" >"$uio/module/Kbuild"
  make -C "$headers" M="$uio/module" modules >"$uio/build.log" 2>&1 ||
    { echo "hil: building userio.ko failed:"; tail -n 20 "$uio/build.log"; exit 1; }
  mv "$uio/module/userio.ko" "$userio_ko"
  rm -rf "$uio/download" "$uio/tree" "$uio/module"
fi

# ---- The programs, statically linked ------------------------------------------------

cmake -S . -B "$WORK/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATIC_TOOLS=ON -DBUILD_TESTS=OFF >/dev/null
cmake --build "$WORK/build" -j "$(nproc)" --target CVELDAUT hil_probe emu_peer >/dev/null

# ---- The guest: busybox, the programs, two modules, the checks as init -----------------

guest=$WORK/guest
rm -rf "$guest"
root=$guest/root
moddst=$root/lib/modules/$kver
mkdir -p "$root/bin" "$root/hil" "$moddst/kernel/drivers/input/serio"
cp /bin/busybox "$root/bin/busybox"
strip -o "$root/hil/CVELDAUT" "$WORK/build/cli/CVELDAUT"
strip -o "$root/hil/hil_probe" "$WORK/build/tests/hil/hil_probe"
strip -o "$root/hil/emu_peer" "$WORK/build/tests/hil/emu_peer"
cp "$modsrc/evdev.ko" "$moddst/kernel/drivers/input/"
cp "$modsrc/serio/serio_raw.ko" "$moddst/kernel/drivers/input/serio/"
cp "$userio_ko" "$moddst/kernel/drivers/input/serio/"
# No module depends on another: what modprobe needs to find serio_raw.
printf '%s\n' "kernel/drivers/input/evdev.ko:" "kernel/drivers/input/serio/serio_raw.ko:" \
  "kernel/drivers/input/serio/userio.ko:" >"$moddst/modules.dep"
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
