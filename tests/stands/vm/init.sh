#!/bin/busybox sh
# shellcheck shell=dash
# PID 1 of the stand's machine: loads the USB modules, sets up the two
# gadgets on dummy_hcd through configfs, runs the steps and powers off.
# Every line for the host starts with "vm: "; the last is "vm: result ...".
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp

failures=0
say() { echo "vm: $*"; }
fail() {
    say "$*"
    failures=$((failures + 1))
}
finish() {
    # What the kernel said, for a failure's cause.
    [ "$failures" -eq 0 ] || dmesg | tail -n 15 | sed 's/^/vm:   /'
    if [ "$failures" -eq 0 ]; then say "result pass"; else say "result fail: $failures step(s)"; fi
    sync
    poweroff -f
}

# Waits up to $1 tenths of a second for the test in the rest of the line.
wait_for() {
    tenths=$1
    shift
    while ! "$@"; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        usleep 100000
    done
}

while read -r m; do
    args=
    # One UDC for each gadget.
    case $m in */dummy_hcd.ko) args=num=2 ;; esac
    # shellcheck disable=SC2086
    insmod "/lib/modules/$m" $args || fail "modules: FAIL loading $m"
done </lib/modules/load.list
mount -t configfs none /sys/kernel/config || fail "configfs: FAIL"
[ "$failures" -eq 0 ] || finish

# gadget NAME UDC GADGET-PROGRAM UNPLUG-PACKETS then configfs attribute=value
# pairs. UNPLUG-PACKETS: how far into the write the unplug comes, past the
# probe that starts it.
gadget() {
    name=$1 udc=$2 program=$3 unplug=$4
    shift 4
    g=/sys/kernel/config/usb_gadget/$name
    mkdir "$g" "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.$name"
    for kv in "$@"; do
        echo "${kv#*=}" >"$g/${kv%%=*}"
    done
    ln -s "$g/functions/ffs.$name" "$g/configs/c.1/"
    mkdir -p "/dev/ffs/$name"
    mount -t functionfs "$name" "/dev/ffs/$name"
    "$program" "/dev/ffs/$name" "--chip-file=/stand/$name.chip" "--unplug=$unplug" >"/tmp/$name.log" 2>&1 &
    echo $! >"/tmp/$name.pid"
    if ! wait_for 100 grep -q ready "/tmp/$name.log"; then
        fail "$name gadget: FAIL (not ready): $(cat "/tmp/$name.log")"
        return
    fi
    echo "$udc" >"$g/UDC" || fail "$name gadget: FAIL binding to $udc"
}

gadget ch341a dummy_udc.0 ch341a_gadget 400 \
    idVendor=0x1a86 idProduct=0x5512 bcdDevice=0x0304 bcdUSB=0x0110 \
    bDeviceClass=0xff bDeviceSubClass=0 bDeviceProtocol=2 max_speed=full-speed \
    strings/0x409/product="USB UART-LPT" configs/c.1/MaxPower=96
gadget ft232h dummy_udc.1 ft232h_gadget 120 \
    idVendor=0x0403 idProduct=0x6014 bcdDevice=0x0900 bcdUSB=0x0200 \
    bDeviceClass=0 bDeviceSubClass=0 bDeviceProtocol=0 max_speed=high-speed \
    strings/0x409/manufacturer=FTDI strings/0x409/product="Single RS232-HS" \
    strings/0x409/serialnumber=FTVMSTND configs/c.1/MaxPower=90

# The host side sees them as devices on the bus.
attached() {
    for d in /sys/bus/usb/devices/*; do
        [ "$(cat "$d/idVendor" 2>/dev/null):$(cat "$d/idProduct" 2>/dev/null)" = "$1" ] &&
            echo "${d##*/} at $(cat "$d/speed") Mb/s, endpoints" \
                "$(cd "$d/${d##*/}:1.0" && echo ep_*)" && return 0
    done
    return 1
}
for id in ch341a=1a86:5512 ft232h=0403:6014; do
    if wait_for 100 attached "${id#*=}" >/dev/null; then
        say "${id%%=*} enumerated: ${id#*=} $(attached "${id#*=}")"
    else
        fail "${id%%=*} enumerated: FAIL (no ${id#*=} on the bus)"
    fi
done

# The host-side check: one word written and read back through each adapter,
# then found in the simulated chip's file.
chip_word() { od -An -tx1 -j "$(($2 * 2))" -N 2 "/stand/$1.chip" | awk '{ print $2 $1 }'; }
for a in ch341a:ch341a ftdi:ft232h; do
    adapter=${a%%:*} name=${a#*:}
    got=$(timeout 30 vm_client "$adapter" 5 0xa55a 2>&1)
    if [ "$got" = a55a ] && [ "$(chip_word "$name" 5)" = a55a ]; then
        say "$name client: ok (word 5 written and read back as a55a)"
    else
        fail "$name client: FAIL (read back: $got; chip holds $(chip_word "$name" 5))"
    fi
done

# The program through each adapter, as a user runs it: probe, write, read,
# verify, and the simulated chip's file compared with the image.
now() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}"
}
step() {
    label=$1
    shift
    start=$(now)
    timeout 60 "$@" >/tmp/step.out 2>&1
    rc=$?
    took=$(($(now) - start))
    took="$((took / 100)).$(printf %02d $((took % 100))) s"
    said=$(tail -n 1 /tmp/step.out)
    if [ "$rc" -eq 0 ]; then
        say "$label: ok ($took)${said:+: $said}"
    else
        fail "$label: FAIL (exit $rc, $took)${said:+: $said}"
    fi
    return "$rc"
}
cd /tmp || finish
# Both as the program lists them: the FT232H by its serial number, read
# through the kernel from the device's string descriptor.
if wirelark --help 2>&1 | grep -q -- "--port=ch341a"; then
    wirelark --list-ports >/tmp/ports.out 2>&1
    if grep -q '^ch341a:0 ' /tmp/ports.out && grep -q '^ftdi:FTVMSTND ' /tmp/ports.out; then
        say "ports listed: ok: $(grep -v '^sim ' /tmp/ports.out | tr -s ' ' | tr '\n' ';')"
    else
        fail "ports listed: FAIL: $(tr '\n' ';' </tmp/ports.out)"
    fi
fi
for a in ch341a:ch341a ftdi:ft232h; do
    adapter=${a%%:*} name=${a#*:}
    if ! wirelark --help 2>&1 | grep -q -- "--port=$adapter"; then
        say "$name program: skipped: no $adapter backend in this build"
        continue
    fi
    port=$adapter
    if [ "$adapter" = ftdi ]; then
        port=ftdi:FTVMSTND
        # As on most machines the kernel's serial driver holds the FT232H
        # (the client took it off): the program must have libftdi detach it.
        ft=$(attached 0403:6014 | cut -d' ' -f1):1.0
        [ -e "/sys/bus/usb/devices/$ft/driver" ] || echo "$ft" >/sys/bus/usb/drivers/ftdi_sio/bind
        if [ "$(readlink "/sys/bus/usb/devices/$ft/driver" | sed 's,.*/,,')" = ftdi_sio ]; then
            say "ft232h held by ftdi_sio: ok"
        else
            fail "ft232h held by ftdi_sio: FAIL"
        fi
    fi
    step "$name probe" wirelark probe "--port=$port"
    step "$name write" wirelark write -t 93C46 "--port=$adapter" /stand/image.bin
    step "$name read" wirelark read -t 93C46 "--port=$adapter" "/tmp/$name.bin" &&
        step "$name read matches the image" cmp "/tmp/$name.bin" /stand/image.bin
    step "$name verify" wirelark verify -t 93C46 "--port=$adapter" /stand/image.bin
    step "$name chip holds the image" cmp "/stand/$name.chip" /stand/image.bin
    # Last: the device taken off the bus mid-write.
    kill -USR1 "$(cat "/tmp/$name.pid")"
    timeout 60 wirelark write -t 93C46 "--port=$adapter" /stand/other.bin >/tmp/step.out 2>&1
    rc=$?
    if [ "$rc" -eq 2 ] && grep -q "the port failed: " /tmp/step.out &&
        grep -q unplugged "/tmp/$name.log"; then
        say "$name unplugged mid-write: ok: $(tail -n 1 /tmp/step.out)"
    else
        fail "$name unplugged mid-write: FAIL (exit $rc): $(tail -n 1 /tmp/step.out)"
    fi
done

finish
