#!/usr/bin/env python3
"""Boots the kernel-stack test machine and judges its result.

Starts nbdkit with the emulator plugin on a unix socket, boots the kernel
under qemu (TCG, q35, xHCI, a USB disk on the NBD export) with the test
initramfs, removes the USB device through QMP when the export asks for it
(the unplug-signal file), and waits for the machine to power off.  Exit
status 0 when the guest reported "ZZ-KERNEL-RESULT: PASS" and the device
was removed as asked, 1 otherwise.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time


def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.01)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--initrd", required=True)
    ap.add_argument("--plugin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--timeout", type=float, default=300)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    sock = os.path.join(args.work, "nbd.sock")
    qmp_path = os.path.join(args.work, "qmp.sock")
    signal = os.path.join(args.work, "unplug")
    for p in (sock, qmp_path, signal):
        if os.path.exists(p):
            os.unlink(p)

    nbd = subprocess.Popen(["nbdkit", "--foreground", "--exit-with-parent", "--unix", sock,
                            args.plugin, "unplug-signal=" + signal])
    qemu = None
    try:
        if not wait_for(sock, 20):
            print("kernel test: nbdkit did not start", file=sys.stderr)
            return 1
        booted = time.monotonic()
        qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-M", "q35", "-accel", "tcg", "-cpu", "max", "-m", "256",
             "-nodefaults", "-display", "none", "-no-reboot", "-serial", "stdio",
             "-kernel", args.kernel, "-initrd", args.initrd,
             "-append", "console=ttyS0 quiet panic=-1",
             "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
             "-blockdev", "driver=nbd,node-name=zzdisk,server.type=unix,server.path=%s" % sock,
             "-device", "qemu-xhci,id=xhci",
             "-device", "usb-storage,bus=xhci.0,drive=zzdisk,id=zzstick"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        lines = []

        def pump():
            for raw in qemu.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                lines.append(line)
                print("guest| " + line, flush=True)

        reader = threading.Thread(target=pump, daemon=True)
        reader.start()

        if not wait_for(qmp_path, 20):
            print("kernel test: qemu did not start", file=sys.stderr)
            return 1
        qmp = None
        end = time.monotonic() + 20
        while qmp is None:
            try:  # the socket file shows before qemu listens on it
                qmp = socket.socket(socket.AF_UNIX)
                qmp.connect(qmp_path)
            except OSError:
                qmp = None
                if time.monotonic() > end:
                    print("kernel test: cannot reach qemu's QMP socket", file=sys.stderr)
                    return 1
                time.sleep(0.05)
        qmp.sendall(b'{"execute": "qmp_capabilities"}\n')

        unplugged = None
        end = time.monotonic() + args.timeout
        while qemu.poll() is None and time.monotonic() < end:
            if unplugged is None and os.path.exists(signal):
                unplugged = time.monotonic()
                qmp.sendall(json.dumps({"execute": "device_del",
                                        "arguments": {"id": "zzstick"}}).encode() + b"\n")
                print("kernel test: device_del sent", flush=True)
            time.sleep(0.01)
        if qemu.poll() is None:
            print("kernel test: the machine did not power off within %.0f s" % args.timeout,
                  file=sys.stderr)
            qemu.kill()
            qemu.wait()
            return 1
        reader.join(5)
        print("kernel test: boot to power-off took %.1f s" % (time.monotonic() - booted), flush=True)
        result = [l for l in lines if l.startswith("ZZ-KERNEL-RESULT:")]
        if unplugged is None:
            print("kernel test: the export never asked for the unplug", file=sys.stderr)
            return 1
        if not result or not result[-1].startswith("ZZ-KERNEL-RESULT: PASS"):
            print("kernel test: the guest's checks failed", file=sys.stderr)
            return 1
        return 0
    finally:
        if qemu and qemu.poll() is None:
            qemu.kill()
        nbd.terminate()
        try:
            nbd.wait(10)
        except subprocess.TimeoutExpired:
            nbd.kill()


if __name__ == "__main__":
    sys.exit(main())
