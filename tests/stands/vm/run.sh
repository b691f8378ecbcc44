#!/usr/bin/env bash
# The virtual-machine stand: QEMU (software emulation) boots Debian's own
# kernel with a busybox initramfs holding the program, the two gadget
# programs and the libraries they link; inside, dummy_hcd and FunctionFS
# gadgets play a CH341A and an FT232H with the simulated chip behind them,
# and the program drives them through the kernel's USB stack. One line per
# step, a summary, non-zero on failure. Without qemu or the kernel it says so
# in one line and exits 0.
#
#   tests/stands/vm/run.sh        (BUILD: the build tree, default build/;
#                                  VM_BUILD: the stand's own, default build-vm/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${BUILD:-$root/build}
work=${VM_BUILD:-$root/build-vm}
boot_timeout=${VM_TIMEOUT:-240}

skip() {
    echo "vm stand skipped: $*"
    exit 0
}

qemu=$(command -v qemu-system-x86_64) || skip "no qemu-system-x86_64 (package qemu-system-x86)"
busybox=$(command -v busybox) || skip "no busybox (package busybox-static)"
if ldd "$busybox" >/dev/null 2>&1; then skip "$busybox is not the static busybox (package busybox-static)"; fi

# The kernel: the package linux-image-amd64 points at, unpacked, not installed.
mkdir -p "$work"
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'
}
kpkg=$(kernel_package)
if [ -z "$kpkg" ]; then
    # Package lists never fetched on this machine: once, where allowed.
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
    "${as_root[@]}" apt-get update -q >/dev/null 2>&1 || true
    kpkg=$(kernel_package)
fi
[ -n "$kpkg" ] || skip "no linux-image-amd64 in the package lists"
kroot=$work/$kpkg
if [ ! -e "$kroot/done" ]; then
    rm -rf "$kroot" "$work/dl"
    mkdir -p "$work/dl"
    (cd "$work/dl" && apt-get download -q "$kpkg" >/dev/null 2>&1) || {
        rm -rf "$work/dl"
        skip "cannot download $kpkg"
    }
    dpkg-deb -x "$work"/dl/"$kpkg"_*.deb "$kroot"
    rm -rf "$work/dl"
    kver=$(ls "$kroot/lib/modules")
    "$busybox" depmod -b "$kroot" "$kver"
    touch "$kroot/done"
fi
kver=$(ls "$kroot/lib/modules")
vmlinuz=$kroot/boot/vmlinuz-$kver
moddir=$kroot/lib/modules/$kver
[ -r "$vmlinuz" ] || skip "no kernel image in $kpkg"

# The program, the gadgets and the host-side check.
[ -e "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target vm_stand >"$work/build.log" 2>&1 || {
    tail -n 20 "$work/build.log"
    echo "vm stand: FAIL (the build failed)"
    exit 1
}

# The initramfs.
ir=$work/initramfs
rm -rf "$ir"
mkdir -p "$ir"/{bin,dev,proc,sys,tmp,stand,lib/modules}
cp "$busybox" "$ir/bin/busybox"
for p in wirelark ch341a_gadget ft232h_gadget vm_client; do
    cp "$build/$p" "$ir/bin/"
    ldd "$build/$p" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
        while read -r lib; do cp -L --parents -n "$lib" "$ir/"; done
done

# The modules the gadgets need and what they depend on, in load order.
declare -A loaded=()
order=()
load() {
    local m=$1 line dep
    [ -n "${loaded[$m]:-}" ] && return
    loaded[$m]=1
    line=$(grep -E "(^|/)$m:" "$moddir/modules.dep") || {
        echo "vm stand: FAIL (no module $m in $kpkg)"
        exit 1
    }
    for dep in ${line#*:}; do load "$dep"; done
    order+=("${line%%:*}")
}
# ftdi_sio too: it takes an FT232H first, as on most machines.
for m in dummy_hcd.ko usb_f_fs.ko ftdi_sio.ko; do load "kernel/.*/$m"; done
for m in "${order[@]}"; do
    (cd "$moddir" && cp --parents "$m" "$ir/lib/modules/")
    echo "$m" >>"$ir/lib/modules/load.list"
done

cp "$here/init.sh" "$ir/init"
chmod +x "$ir/init"
head -c 128 /dev/urandom >"$ir/stand/image.bin"
head -c 128 /dev/urandom >"$ir/stand/other.bin"
(cd "$ir" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$work/initramfs.gz"

# Boot, bounded: the log is the serial console.
log=$work/console.log
"$qemu" -accel tcg -m 512 -smp 2 -nographic -no-reboot -monitor none \
    -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1" </dev/null >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
started=$SECONDS
while kill -0 "$pid" 2>/dev/null && ((SECONDS - started < boot_timeout)); do
    grep -q '^vm: result' "$log" 2>/dev/null && break
    sleep 1
done
sleep 1
if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
wait "$pid" 2>/dev/null || true

tr -d '\r' <"$log" | sed -n 's/^.*vm: //p' | grep -v '^result' || true
result=$(tr -d '\r' <"$log" | sed -n 's/^.*vm: result //p' | tail -n 1)
seconds=$((SECONDS - started))
case $result in
pass)
    echo "vm stand: PASS (${seconds} s in the machine)"
    ;;
*)
    [ -n "$result" ] || {
        echo "the machine gave no result in $seconds s; the end of its console:"
        tr -d '\r' <"$log" | tail -n 25
    }
    echo "vm stand: FAIL${result:+ ($result)}"
    exit 1
    ;;
esac
