#!/usr/bin/env python3
"""What the user waits for, against what the machine cannot avoid, in one run.

1. The screenshot question: from the moment `xdotool key ctrl+q` returns to
   the moment the whole multipart upload has arrived at a local service,
   against `scrot -o f.png` on the same private Xvfb screen showing a
   photo-like picture (ImageMagick plasma:fractal, blurred 0x1.2,
   -modulate 100,70, shown full screen with feh), at 1920x1080 and
   3840x2160. The two alternate; the table gives medians, the PNG's bytes
   against scrot's file and the question's peak resident memory (the
   process's high-water mark, reset before each key press).
2. Start-up: from process start to a viewable window titled "Zarvik" (the
   key stored in the keyring, a local service that answers at once),
   against a bare GLFW program that opens the same kind of window with a GL
   context (bench/bare_window.cpp), alternated, median of 9.

    bench/question_speed.py [--build DIR] [--runs N] [--startup-runs N]
                            [--sizes 1920x1080,3840x2160] [--only question|startup]

Each table runs inside its own scripts/desktop-session.sh. Missing peers
(scrot, feh, xdotool, ImageMagick) are installed with apt-get.
"""

import argparse
import http.server
import json
import os
import queue
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = "zarvik-bench-key"


# ---- the local service ----

class Service:
    """Answers the key check at once and each question with a two-event
    stream; notes when each upload's last byte was read."""

    def __init__(self):
        self.uploads = queue.Queue()
        self.lock = threading.Condition()
        self.key_checks = 0
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, content_type, body):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                arrived = time.monotonic()
                if self.path.endswith("/v1/app/key-check"):
                    self.reply(200, "application/json", json.dumps({
                        "user_id": "bench", "package_id": 1, "package_name": "Bench",
                        "remaining_credits": 1000,
                        "features": ["SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"]}).encode())
                    with service.lock:
                        service.key_checks += 1
                        service.lock.notify_all()
                    return
                if self.path.endswith("/v1/image-stream"):
                    start = body.find(b"\x89PNG\r\n\x1a\n")
                    end = body.find(b"IEND", start)
                    png = end - start + 8 if start >= 0 and end > 0 else 0
                    service.uploads.put((arrived, len(body), png))
                    self.reply(200, "text/event-stream",
                               b'data: {"type":"delta","data":"Seen."}\n\ndata: {"type":"done"}\n\n')
                    return
                self.reply(404, "application/json", b'{"error":"not here"}')

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait_key_checks(self, count, limit):
        with self.lock:
            return self.lock.wait_for(lambda: self.key_checks >= count, limit)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---- helpers ----

def median(values):
    return statistics.median(values) if values else float("nan")


def visible_window(name, limit):
    """Waits for a viewable window whose title is `name`."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            return True
        time.sleep(0.05)
    return False


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    """Proportional set size: the process's share of the memory it maps."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def idle_pss_kb(proc, settle=3.0):
    """PSS of a running window after `settle` seconds of doing nothing."""
    time.sleep(settle)
    return pss_kb(proc.pid) if proc.poll() is None else 0


def start_program(build, work, service, log, trace=False):
    config = os.path.join(work, "config.json")
    if not os.path.exists(config):
        with open(config, "w") as f:
            json.dump({"api_key": KEY}, f)
    # From the repository folder, as `make run` starts it (assets/icon.png).
    env = dict(os.environ)
    if trace:
        env["ZARVIK_TRACE"] = "1"
    return subprocess.Popen([os.path.join(build, "zarvik"), "--config", config, "--service", service.url],
                            cwd=HERE, stderr=log, stdout=subprocess.DEVNULL, env=env)


def timeline(log_path, pressed, arrived, upto):
    """The program's trace lines from a key press on, in ms after it."""
    lines, cpu = [], {}
    with open(log_path) as f:
        for line in f:
            if not line.startswith("zarvik-trace "):
                continue
            _, at, what = line.rstrip("\n").split(" ", 2)
            t = float(at) / 1000.0
            if pressed - 0.05 <= t <= upto:
                lines.append((t, what))
                # "[tid cpu ms] text": processor time of each thread over the question
                tid, _, used = what[1:what.index("]")].split()
                first, _ = cpu.get(tid, (float(used), 0))
                cpu[tid] = (first, float(used))
    lines.append((arrived, "(service) the whole upload has arrived"))
    lines.sort()
    out = ["%+8.1f ms  %s" % ((t - pressed) * 1000, what) for t, what in lines]
    out.append("processor time between each thread's first and last line: " +
               ", ".join("%s %.0f ms" % (tid, last - first) for tid, (first, last) in cpu.items()))
    return out


def quit_program(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---- inside a desktop session ----

def question_table(build, size, runs, trace=False):
    work = tempfile.mkdtemp(dir=os.environ.get("ZARVIK_SESSION_DIR"))
    # Made once per size and kept in the build folder: at 4K it takes
    # ImageMagick some seconds of work.
    picture = os.path.join(build, "bench-picture-%s.png" % size)
    if not os.path.exists(picture):
        subprocess.run(["convert", "-size", size, "-seed", "7", "plasma:fractal", "-blur", "0x1.2",
                        "-modulate", "100,70", "png:" + picture + ".part"], check=True)
        os.replace(picture + ".part", picture)
    feh = subprocess.Popen(["feh", "--fullscreen", "--hide-pointer", "--no-menus", picture],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = Service()
    log = open(os.path.join(work, "zarvik.log"), "w")
    proc = None
    try:
        if not visible_window("feh.*", 20):
            sys.exit("question_speed: feh did not show the picture")
        proc = start_program(build, work, service, log, trace)
        if not visible_window("Zarvik", 30):
            sys.exit("question_speed: the bar never showed; see " + log.name)
        time.sleep(1.0)
        ours, scrots, hwm, marks = [], [], [], []
        png_bytes = scrot_bytes = 0
        shot = os.path.join(work, "scrot.png")

        def question():
            nonlocal png_bytes
            with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                f.write("5")  # the high-water mark starts again from here
            checks = service.key_checks
            subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
            pressed = time.monotonic()
            try:
                arrived, _, png = service.uploads.get(timeout=60)
            except queue.Empty:
                sys.exit("question_speed: no upload arrived; see " + log.name)
            ours.append(arrived - pressed)
            marks.append((pressed, arrived))
            png_bytes = png
            # The answer ends with a silent key check; then let it settle.
            service.wait_key_checks(checks + 1, 20)
            time.sleep(0.3)
            hwm.append(status_kb(proc.pid, "VmHWM") / 1024.0)

        def scrot():
            nonlocal scrot_bytes
            t = time.monotonic()
            subprocess.run(["scrot", "-o", shot], check=True)
            scrots.append(time.monotonic() - t)
            scrot_bytes = os.path.getsize(shot)

        for i in range(runs):
            for step in ((question, scrot) if i % 2 == 0 else (scrot, question)):
                step()
        log.flush()
        trace_lines = []
        if trace:
            # The question nearest the median.
            at = sorted(range(len(ours)), key=lambda i: ours[i])[len(ours) // 2]
            pressed, arrived = marks[at]
            upto = marks[at + 1][0] if at + 1 < len(marks) else time.monotonic()
            trace_lines = timeline(log.name, pressed, arrived, upto)
        return {"size": size, "runs": runs, "ours": ours, "scrot": scrots, "png": png_bytes,
                "scrot_png": scrot_bytes, "hwm": hwm, "trace": trace_lines}
    finally:
        if proc:
            quit_program(proc)
        feh.terminate()
        feh.wait()
        service.stop()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


def startup_table(build, runs, trace=False):
    work = tempfile.mkdtemp(dir=os.environ.get("ZARVIK_SESSION_DIR"))
    service = Service()
    log = open(os.path.join(work, "zarvik.log"), "w")
    try:
        # A first run puts the key into the keyring (the file loses it).
        proc = start_program(build, work, service, log)
        ok = visible_window("Zarvik", 30)
        time.sleep(0.5)
        quit_program(proc)
        if not ok:
            sys.exit("question_speed: the bar never showed; see " + log.name)
        # Idle memory once started (key stored, bar shown), against the bare window.
        proc = start_program(build, work, service, log)
        visible_window("Zarvik", 30)
        ours_pss = idle_pss_kb(proc)
        quit_program(proc)
        bare_proc = subprocess.Popen([os.path.join(build, "bare_window")], cwd=HERE)
        visible_window("Zarvik", 30)
        bare_pss = idle_pss_kb(bare_proc)
        quit_program(bare_proc)
        with open(os.path.join(work, "config.json")) as f:
            stored = KEY not in f.read()
        config = os.path.join(work, "config.json")
        zarvik = [os.path.join(build, "zarvik"), "--config", config, "--service", service.url]
        bare = [os.path.join(build, "bare_window")]
        timer = os.path.join(build, "window_timer")
        times = {"zarvik": [], "bare": []}
        traces = []
        env = dict(os.environ)
        if trace:
            env["ZARVIK_TRACE"] = "1"

        def once(name, command):
            r = subprocess.run([timer, "Zarvik", "20"] + command, cwd=HERE, capture_output=True, text=True, env=env)
            fields = r.stdout.split()
            ms = float(fields[0]) if fields else -1
            if ms < 0:
                sys.exit("question_speed: no window for %s; see %s" % (name, log.name))
            if name == "zarvik" and trace:
                start = float(fields[1])
                lines = []
                for line in r.stderr.splitlines():
                    if line.startswith("zarvik-trace "):
                        _, at, what = line.split(" ", 2)
                        if float(at) - start <= ms + 50:
                            lines.append("%+8.1f ms  %s" % (float(at) - start, what))
                lines.append("%+8.1f ms  (window_timer) the window is viewable" % ms)
                traces.append((ms, sorted(lines, key=lambda l: float(l.split()[0]))))
            return ms / 1000.0

        once("bare", bare)  # warm the file cache for both
        once("zarvik", zarvik)
        for i in range(runs):
            for name in (("zarvik", "bare") if i % 2 == 0 else ("bare", "zarvik")):
                times[name].append(once(name, zarvik if name == "zarvik" else bare))
        trace_lines = sorted(traces)[len(traces) // 2][1] if traces else []
        return {"runs": runs, "ours": times["zarvik"], "bare": times["bare"], "stored": stored,
                "trace": trace_lines, "ours_pss_kb": ours_pss, "bare_pss_kb": bare_pss}
    finally:
        service.stop()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


# ---- outside: set up, run each table in a session, print ----

def ensure_peers():
    wanted = {"scrot": "scrot", "feh": "feh", "xdotool": "xdotool", "convert": "imagemagick"}
    missing = [pkg for tool, pkg in wanted.items() if not shutil.which(tool)]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        print("question_speed: installing " + " ".join(missing), file=sys.stderr)
        subprocess.run(sudo + ["apt-get", "update", "-q"], stdout=subprocess.DEVNULL, check=True)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing,
                       stdout=subprocess.DEVNULL, check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def run_in_session(script, builds, targets, script_args):
    """For the other start-up benchmarks: outside a desktop session,
    installs the peers, builds `targets` in the first build folder (zarvik
    in the others) and runs `script` again inside scripts/desktop-session.sh
    with `script_args`; inside one, returns."""
    if os.environ.get("ZARVIK_SESSION_DIR"):
        return
    ensure_peers()
    for i, build in enumerate(builds):
        subprocess.run(["cmake", "--build", build, "--target"] + (targets if i == 0 else ["zarvik"]),
                       stdout=subprocess.DEVNULL, check=True)
    session = os.path.join(HERE, "scripts", "desktop-session.sh")
    os.execv(session, [session, sys.executable, os.path.abspath(script)] + script_args + builds)


def in_session(args, size, *inner):
    out = tempfile.NamedTemporaryFile(suffix=".json", delete=False)
    out.close()
    try:
        cmd = [os.path.join(HERE, "scripts", "desktop-session.sh"), "--size", size,
               sys.executable, os.path.abspath(__file__), "--build", args.build, "--runs", str(args.runs),
               "--startup-runs", str(args.startup_runs), "--inside-out", out.name] + \
              (["--trace"] if args.trace else []) + list(inner)
        subprocess.run(cmd, check=True)
        with open(out.name) as f:
            return json.load(f)
    finally:
        os.unlink(out.name)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(HERE, "build"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--startup-runs", type=int, default=9)
    p.add_argument("--sizes", default="1920x1080,3840x2160")
    p.add_argument("--only", choices=["question", "startup"])
    p.add_argument("--trace", action="store_true",
                   help="run the program with ZARVIK_TRACE=1 and print the timeline of the median question")
    p.add_argument("--inside-out", help=argparse.SUPPRESS)
    p.add_argument("--inside", nargs="+", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.build = os.path.abspath(args.build)

    if args.inside:
        kind = args.inside[0]
        result = question_table(args.build, args.inside[1], args.runs, args.trace) if kind == "question" \
            else startup_table(args.build, args.startup_runs, args.trace)
        with open(args.inside_out, "w") as f:
            json.dump(result, f)
        return

    ensure_peers()
    subprocess.run(["cmake", "--build", args.build, "--target", "zarvik", "window_timer", "bare_window"],
                   stdout=subprocess.DEVNULL, check=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("# %s, %d cores, load %s" % (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), os.cpu_count(), load))
    if args.only != "startup":
        for size in args.sizes.split(","):
            r = in_session(args, size, "--inside", "question", size)
            t_scrot, t_ours = median(r["scrot"]), median(r["ours"])
            print()
            print("## %s photo-like screen: key press to the complete upload against scrot -o f.png "
                  "(median of %d, alternated)" % (size, r["runs"]))
            print("%-34s %7.0f ms  x%5.2f  %10d bytes  x%5.2f" % ("scrot -o f.png", t_scrot * 1000, 1.0,
                                                                   r["scrot_png"], 1.0))
            print("%-34s %7.0f ms  x%5.2f  %10d bytes  x%5.2f  peak RSS %.1f MB" % (
                "zarvik: ctrl+q to upload arrived", t_ours * 1000, t_ours / t_scrot, r["png"],
                r["png"] / max(1, r["scrot_png"]), max(r["hwm"])))
            print("%-34s %s" % ("  each question (ms)", " ".join("%.0f" % (t * 1000) for t in r["ours"])))
            print("%-34s %s" % ("  each scrot (ms)", " ".join("%.0f" % (t * 1000) for t in r["scrot"])))
            if r.get("trace"):
                print("  timeline of the median question, from the moment xdotool returned:")
                for line in r["trace"]:
                    print("    " + line)
    if args.only != "question":
        r = in_session(args, "1920x1080", "--inside", "startup")
        t_bare, t_ours = median(r["bare"]), median(r["ours"])
        print()
        print('## process start to a viewable window titled "Zarvik" (median of %d, alternated)' % r["runs"])
        print("%-34s %7.0f ms  x%5.2f" % ("bare GLFW window", t_bare * 1000, 1.0))
        print("%-34s %7.0f ms  x%5.2f%s" % ("zarvik (stored key)", t_ours * 1000, t_ours / t_bare,
                                             "" if r["stored"] else "  (key stayed in the file: no keyring)"))
        print("%-34s %s" % ("  each zarvik (ms)", " ".join("%.0f" % (t * 1000) for t in r["ours"])))
        print("%-34s %s" % ("  each bare (ms)", " ".join("%.0f" % (t * 1000) for t in r["bare"])))
        print("%-34s %7.1f MB (bare GLFW window %.1f MB, x%.2f)" % (
            "idle PSS, 3 s after the bar shows", r["ours_pss_kb"] / 1024, r["bare_pss_kb"] / 1024,
            r["ours_pss_kb"] / max(1, r["bare_pss_kb"])))
        if r.get("trace"):
            print("  timeline of the median start, from the spawn:")
            for line in r["trace"]:
                print("    " + line)


if __name__ == "__main__":
    main()
