#!/usr/bin/env python3
"""Runs one command and reports its wall time and the peak memory of the whole job: the process and
every helper process it starts (the HTML and XML parser helpers, vexon-parse, started by the converter).

    jobmem.py [-t] [-o FILE] -- COMMAND [ARGS...]

Prints (or writes to FILE) one line: "<wall seconds> <peak job KB> <peak main KB> <exit code>"; with -t
only "<wall seconds> <peak job KB>" (the two fields /usr/bin/time -f "%e %M" gives), and the command's
failure is this script's.

  peak job KB   the largest sum, over samples taken every 10 ms, of the resident memory of the
                converter and of every helper (of a helper only what it does not share through files:
                its own heap and stacks, not its program and libraries). Linux only (/proc/PID/statm).
  peak main KB  the converter's own peak resident size (VmHWM), as /usr/bin/time reports it.

The job is the command's process and its descendants, found through the parent links in /proc.
The command's output goes to this script's standard output and error.
"""
import os
import subprocess
import sys
import time

INTERVAL = 0.01
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold blanks and parentheses: the fields after the last ')' are fixed.
        fields = stat[stat.rfind(b")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def job(pid):
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, ()))
    return out


def resident_kb(pid, helper):
    """Resident memory of a process; for a helper only what it does not share through files (its
    libraries and the converter's program are counted once, with the converter). statm is read
    without taking the process's memory-map lock, so sampling does not slow the job down."""
    try:
        with open("/proc/%d/statm" % pid) as f:
            fields = f.read().split()
    except OSError:
        return 0
    resident, shared = int(fields[1]), int(fields[2])
    return (resident - shared if helper else resident) * PAGE_KB


def hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    args = sys.argv[1:]
    out_file = None
    short = False
    if args and args[0] == "-t":
        short, args = True, args[1:]
    if len(args) >= 2 and args[0] == "-o":
        out_file, args = args[1], args[2:]
    if args and args[0] == "--":
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    start = time.monotonic()
    proc = subprocess.Popen(args)
    peak_job = 0
    peak_main = 0
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        peak_job = max(peak_job, sum(resident_kb(p, p != proc.pid) for p in job(proc.pid)))
        peak_main = max(peak_main, hwm_kb(proc.pid))
        time.sleep(INTERVAL)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    # The largest single process of the job (wait4 counts the helpers the converter waited for): a
    # peak no sample caught is at least that.
    peak_job = max(peak_job, usage.ru_maxrss)
    if peak_main == 0:
        peak_main = usage.ru_maxrss
    line = "%.3f %d %d %d" % (wall, peak_job, peak_main, code)
    if short:
        line = "%.2f %d" % (wall, peak_job)
    if out_file:
        with open(out_file, "w") as f:
            f.write(line + "\n")
    else:
        print(line)
    if short and code != 0:
        sys.exit(code if 0 < code < 256 else 1)


if __name__ == "__main__":
    main()
