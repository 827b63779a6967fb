#!/usr/bin/env python3
"""Start-up of two or more builds and the bare window, alternated start by
start in one desktop session: process start to a viewable window titled
"Zarvik" (a stored key, the local service of bench/question_speed.py).
Prints each one's median, its ratio to the bare window, every start, and
for every build after the first the median of its per-round differences
from the first. On a machine whose speed drifts, the paired differences
say more than medians taken minutes apart.

    bench/startup_ab.py [--rounds N] BUILD_DIR [BUILD_DIR...]

Every BUILD_DIR must hold a built zarvik; window_timer and bare_window are
taken from the first. Runs inside scripts/desktop-session.sh (started by
itself). To measure under load, start a busy loop first, for example
`sh -c 'while :; do :; done' &`.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "bench"))
import question_speed as q  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    q.run_in_session(__file__, builds, ["zarvik", "window_timer", "bare_window"], ["--rounds", str(args.rounds)])

    service = q.Service()
    work = tempfile.mkdtemp(dir=os.environ.get("ZARVIK_SESSION_DIR"))
    try:
        # A first start puts the key into the keyring (the file loses it).
        with open(os.path.join(work, "zarvik.log"), "w") as log:
            proc = q.start_program(builds[0], work, service, log)
            if not q.visible_window("Zarvik", 30):
                sys.exit("startup_ab: the bar never showed; see " + log.name)
            time.sleep(0.5)
            q.quit_program(proc)
        config = os.path.join(work, "config.json")
        timer = os.path.join(builds[0], "window_timer")
        commands = {b: [os.path.join(b, "zarvik"), "--config", config, "--service", service.url] for b in builds}
        commands["bare"] = [os.path.join(builds[0], "bare_window")]
        times = {name: [] for name in commands}

        def once(name):
            r = subprocess.run([timer, "Zarvik", "20"] + commands[name], cwd=HERE, capture_output=True, text=True)
            fields = r.stdout.split()
            if not fields or float(fields[0]) < 0:
                sys.exit("startup_ab: no window for " + name)
            return float(fields[0])

        for name in commands:
            once(name)  # the file cache warm for every one
        for i in range(args.rounds):
            names = list(commands) if i % 2 == 0 else list(reversed(commands))
            for name in names:
                times[name].append(once(name))
        bare = statistics.median(times["bare"])
        print("process start to a viewable window titled \"Zarvik\", %d rounds" % args.rounds)
        for name, values in times.items():
            m = statistics.median(values)
            print("%-40s %6.1f ms  x%.2f   %s" % (name, m, m / bare, " ".join("%.0f" % v for v in values)))
        for b in builds[1:]:
            diffs = [x - y for x, y in zip(times[b], times[builds[0]])]
            print("%s against %s: median of the differences %+.1f ms" % (b, builds[0], statistics.median(diffs)))
    finally:
        service.stop()


if __name__ == "__main__":
    main()
