#!/usr/bin/env python3
"""CPU time the database side of `scripts/cluster` spends while nobody
works: HAProxy (with the check processes it starts), the node check agents
and the three database nodes, in CPU-seconds per minute.

  bench/cluster/idle_cpu.py [--seconds 60]

Reads the process ids from TAVRIN_CLUSTER_DIR (default var/cluster). A
figure only: nothing here passes or fails.
"""
import argparse
import glob
import os
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLUSTER_DIR = os.environ.get('TAVRIN_CLUSTER_DIR', os.path.join(ROOT, 'var/cluster'))
TICK = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    """Own and reaped children's user and system time."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / TICK


def processes():
    named = {'haproxy': os.path.join(CLUSTER_DIR, 'haproxy.pid')}
    for path in sorted(glob.glob(os.path.join(CLUSTER_DIR, 'node[0-9]', 'mysqld.pid'))):
        named[os.path.basename(os.path.dirname(path))] = path
    for path in sorted(glob.glob(os.path.join(CLUSTER_DIR, 'check[0-9].pid'))):
        named[os.path.basename(path)[:-4] + ' agent'] = path
    found = {}
    for name, path in named.items():
        try:
            pid = int(open(path).read().strip())
            cpu_seconds(pid)
            found[name] = pid
        except (OSError, ValueError):
            pass
    return found


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--seconds', type=float, default=60)
    args = p.parse_args()
    procs = processes()
    before = {name: cpu_seconds(pid) for name, pid in procs.items()}
    t0 = time.monotonic()
    time.sleep(args.seconds)
    minutes = (time.monotonic() - t0) / 60
    total = 0.0
    for name, pid in procs.items():
        used = (cpu_seconds(pid) - before[name]) / minutes
        total += used
        print('%-14s %6.2f CPU-s/min' % (name, used))
    print('%-14s %6.2f CPU-s/min' % ('all', total))


if __name__ == '__main__':
    main()
