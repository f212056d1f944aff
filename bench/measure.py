#!/usr/bin/env python3
"""Runs a command once and prints "SECONDS PEAK_RSS_KB" for it (wall time, peak resident memory of the process)."""
import os
import subprocess
import sys
import time

start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(proc.pid, 0)
elapsed = time.monotonic() - start
if os.waitstatus_to_exitcode(status) != 0:
    print(f"command failed: {' '.join(sys.argv[1:])}", file=sys.stderr)
    sys.exit(1)
print(f"{elapsed:.3f} {usage.ru_maxrss}")
