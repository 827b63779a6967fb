#!/usr/bin/env python3
"""The GUI thread's longest frames where a new user first meets them: the
first two seconds after start (the bar, its fade-in, the line under it) and
the second after the gear opens Settings. A frame that waits on baking
fonts or on anything else long shows here. The program writes one line per
frame when ZARVIK_FRAME_TIMES names a file.

    bench/first_frames.py [--starts N] BUILD_DIR [BUILD_DIR...]

A start not counted comes first for each build. Runs inside
scripts/desktop-session.sh (started by itself, after the peers
of bench/question_speed.py are installed, xdotool among them), against the
local service of bench/question_speed.py, each build N times (default 3),
alternated.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "bench"))
import question_speed as q  # noqa: E402


def bar_geometry():
    out = subprocess.run(["xdotool", "search", "--name", "^Zarvik$", "getwindowgeometry", "--shell"],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def one_start(build, service):
    work = tempfile.mkdtemp(dir=os.environ.get("ZARVIK_SESSION_DIR"))
    config = os.path.join(work, "config.json")
    with open(config, "w") as f:
        json.dump({"api_key": q.KEY}, f)
    frames = os.path.join(work, "frames.txt")
    env = dict(os.environ, ZARVIK_FRAME_TIMES=frames)
    started = time.time()
    with open(os.path.join(work, "zarvik.log"), "w") as log:
        proc = subprocess.Popen([os.path.join(build, "zarvik"), "--config", config, "--service", service.url],
                                cwd=HERE, stderr=log, env=env)
        try:
            if not q.visible_window("Zarvik", 30):
                sys.exit("first_frames: the bar never showed")
            time.sleep(2.0)
            x, y, width, height = bar_geometry()
            clicked = time.time()
            # The gear is the second button from the bar's right end.
            subprocess.run(["xdotool", "mousemove", str(x + width - 50), str(y + height // 2), "click", "1"],
                           check=True)
            time.sleep(1.0)
        finally:
            q.quit_program(proc)
    rows = [line.split() for line in open(frames)]

    def longest(since, seconds):
        took = [int(r[1]) / 1000.0 for r in rows if since <= float(r[0]) < since + seconds]
        return (max(took) if took else float("nan")), len(took)

    return longest(started, 2.0), longest(clicked, 1.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--starts", type=int, default=3)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    q.run_in_session(__file__, builds, ["zarvik"], ["--starts", str(args.starts)])
    service = q.Service()
    try:
        # The session's home is new: a first start fills Mesa's shader
        # cache (a cold first frame of a tenth of a second), as a user's
        # first start ever does. Not counted.
        for b in builds:
            one_start(b, service)
        print("longest GUI frame (ms): first 2 s after start | the second after the gear opens Settings")
        for i in range(args.starts):
            for b in (builds if i % 2 == 0 else list(reversed(builds))):
                (start, n_start), (settings, n_settings) = one_start(b, service)
                print("%-40s %6.1f (%2d frames) | %6.1f (%2d frames)" % (b, start, n_start, settings, n_settings))
    finally:
        service.stop()


if __name__ == "__main__":
    main()
