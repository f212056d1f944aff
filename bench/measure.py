#!/usr/bin/env python3
"""Runs a command once and prints "SECONDS PEAK_RSS_KB" for it (wall time, peak resident memory of the process).

The peak is taken by GNU time when it is installed: a child forked from this Python process starts with Python's
own resident pages, and the kernel keeps that high-water mark across the exec, so Python's figure (about 14 MB)
would be a floor under every measured program."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

command = sys.argv[1:]
gnu_time = shutil.which("time", path="/usr/bin:/bin")
report = None
if gnu_time:
    report = tempfile.NamedTemporaryFile(prefix="zs-measure-", delete=False)
    report.close()
    command = [gnu_time, "-q", "-f", "%M", "-o", report.name] + command

start = time.monotonic()
proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
elapsed = time.monotonic() - start
peak_kb = usage.ru_maxrss
if report:
    with open(report.name) as f:
        lines = [line.strip() for line in f if line.strip()]
    os.unlink(report.name)
    if lines and lines[-1].isdigit():
        peak_kb = int(lines[-1])
if os.waitstatus_to_exitcode(status) != 0:
    print(f"command failed: {' '.join(sys.argv[1:])}", file=sys.stderr)
    sys.exit(1)
print(f"{elapsed:.3f} {peak_kb}")
