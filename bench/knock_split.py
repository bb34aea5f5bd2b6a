#!/usr/bin/env python3
"""Instructions per knock command, the program's apart from the simulated
bus's and the emulator's, counted by callgrind (independent of the machine's
load, unlike the times of zz_bench).

    bench/knock_split.py [build/bench/zz_bench]

For each command benchmark of zz_bench it runs callgrind and reads the
inclusive cost of the calls into the channel's command functions (the whole
command), into SimBus::Execute (the bus and the emulator below the transport
contract) and into ControllerEmulator::Read/Write (the emulator alone).  The
program's share is the whole minus the bus's; the bus's opens and closes of
the drive (a few hundred instructions) are left on the program's side.
"""
import os
import re
import subprocess
import sys
import tempfile

CASES = [
    ("QueryStatus", ["QueryStatus"]),
    ("WriteSpiBlock", ["WriteSpiBlock"]),
    ("DiskAtaSmartPage", ["DiskAtaCommand", "DiskAtaChunk"]),
]

ARC = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+<\s.*\(([\d,]+)x\)")
NODE = re.compile(r"^\s*[\d,]+ \([^)]*\)\s+\*\s+(\S+?):(.*)$")


def num(text):
    return int(text.replace(",", ""))


def calls_into(tree, file_suffix, function_prefix):
    """Sum of (inclusive cost, call count) of the arcs into the function."""
    cost = count = 0
    pending = []
    for line in tree.splitlines():
        arc = ARC.match(line)
        if arc:
            pending.append((num(arc.group(1)), num(arc.group(2))))
            continue
        node = NODE.match(line)
        if node:
            if node.group(1).endswith(file_suffix) and node.group(2).startswith(function_prefix):
                for c, n in pending:
                    cost += c
                    count += n
            pending = []
        elif not line.strip():
            pending = []
    return cost, count


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/zz_bench"
    print(f"{'command':<18} {'whole':>8} {'bus+emulator':>13} {'emulator':>9} {'program':>8} {'program %':>10}"
          "   (instructions per command)")
    for name, functions in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", binary,
                            f"--benchmark_filter=^BM_{name}$", "--benchmark_min_time=0.02"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            tree = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller",
                                   "--threshold=100", out],
                                  check=True, capture_output=True, text=True).stdout
        whole = commands = 0
        for f in functions:
            c, n = calls_into(tree, "device/knock.cpp", f"zz::KnockChannel::{f}(")
            whole += c
            commands += n
        bus, _ = calls_into(tree, "sim/sim_bus.cpp", "zz::sim::SimBus::Execute(")
        emu = 0
        for f in ("Read(", "Write("):
            emu += calls_into(tree, "sim/controller_emulator.cpp", f"zz::sim::ControllerEmulator::{f}")[0]
        if commands == 0:
            sys.exit(f"{name}: no calls of {functions} found in the profile")
        per = lambda x: x / commands
        print(f"{name:<18} {per(whole):>8.0f} {per(bus):>13.0f} {per(emu):>9.0f} {per(whole - bus):>8.0f}"
              f" {100.0 * (whole - bus) / whole:>9.1f}%")


if __name__ == "__main__":
    main()
