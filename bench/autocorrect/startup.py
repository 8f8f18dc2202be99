#!/usr/bin/env python3
"""The program's start-up as the dictionary shapes it, over several runs: the page faults it has
taken (minor and major, from /proc) and the CPU time it has used when its "[AUTOCORRECT]" line
comes out, the time from its start to that line, and its resident memory once at rest. The
program is stopped the moment the line is read, so that what it does next is not counted.

    python3 bench/autocorrect/startup.py BUILD/src/main/tevra-dictation [RUNS] [REST_SECONDS]
"""
import os
import signal
import statistics
import subprocess
import sys
import time


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def faults(fields):
    return int(fields[7]) + int(fields[9])  # minflt, majflt (fields 10 and 12)


def cpu_ms(fields):
    # utime and stime (fields 14 and 15), in clock ticks
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run(program, rest):
    start = time.monotonic()
    p = subprocess.Popen([program], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, cwd="/tmp")
    try:
        for line in p.stderr:
            if line.startswith(b"[AUTOCORRECT]"):
                os.kill(p.pid, signal.SIGSTOP)
                elapsed = (time.monotonic() - start) * 1000
                fields = stat_fields(p.pid)
                taken, cpu = faults(fields), cpu_ms(fields)
                os.kill(p.pid, signal.SIGCONT)
                break
        else:
            raise SystemExit("no [AUTOCORRECT] line")
        time.sleep(rest)
        return taken, elapsed, cpu, resident_kb(p.pid) / 1024
    finally:
        p.kill()
        p.wait()


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    rest = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    results = [run(program, rest) for _ in range(runs)]
    for name, values in zip(("faults by the line", "ms to the line", "CPU ms by the line", "MB resident at rest"), zip(*results)):
        print(f"{name:>20}: min {min(values):8.1f}  median {statistics.median(values):8.1f}  max {max(values):8.1f}")


if __name__ == "__main__":
    main()
