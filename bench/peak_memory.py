#!/usr/bin/env python3
"""Runs a command and prints its wall time and the peak memory of its whole process
tree: the sum of every process's proportional set size (PSS: a page shared by n
processes counts 1/n in each, so a pool of forked workers is not counted twice),
sampled every 50 ms from /proc. Also the CPU time of the tree (children waited for).

    peak_memory.py [--label NAME] -- command [args...]

prints "<label>_s <seconds>", "<label>_cpu_s <seconds>" and "<label>_peak_mib <MiB>".
"""
import os
import resource
import subprocess
import sys
import time


def descendants(root):
    """root and every process below it, from the kernel's lists of children."""
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return tree


def tree_pss_kib(root):
    total = 0
    for pid in descendants(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def main():
    args = sys.argv[1:]
    label = "run"
    if args[:1] == ["--label"]:
        label, args = args[1], args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.Popen(args)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_pss_kib(proc.pid))
        time.sleep(0.05)
    elapsed = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if proc.returncode != 0:
        print("%s incomplete exit %d" % (label, proc.returncode), file=sys.stderr)
        return proc.returncode
    print("%s_s %.3f" % (label, elapsed))
    print("%s_cpu_s %.3f" % (label, cpu))
    print("%s_peak_mib %.1f" % (label, peak / 1024.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
