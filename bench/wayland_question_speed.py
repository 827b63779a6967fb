#!/usr/bin/python3
"""The screenshot question on a Wayland desktop, against grim, in one run.

On the headless sway session (scripts/wayland-session.sh --one-output, one
output of each size) showing a photo-like picture full screen (the same
ImageMagick plasma:fractal picture as bench/question_speed.py, shown with
feh through XWayland), three things alternate:

  zarvik   from the moment `zarvik --send screenshot` returns (what a
           desktop shortcut runs on Wayland) to the moment the
           whole upload has arrived at a local service; the desktop portal
           takes the picture (xdg-desktop-portal-wlr runs grim into
           /tmp/out.png) and, the picture being exactly the monitor, its
           bytes go up as they are;
  grim     `grim -o OUTPUT f.png`, what the portal itself runs;
  portal   a bare portal Screenshot request (D-Bus call to Response
           signal), to show the share of the question spent in the portal.

    bench/wayland_question_speed.py [--build DIR] [--runs N] [--sizes 1920x1080,3840x2160]

Medians per size; the goal is the question within 1.2 times grim's time.
Needs Debian's python3-dbus and python3-gi (scripts/setup.sh), feh,
xdotool and ImageMagick (installed when missing).
"""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import question_speed as qs  # noqa: E402  (the local service, program start, helpers)

HERE = qs.HERE


def portal_screenshot(token):
    """One non-interactive portal screenshot; seconds from call to Response."""
    import dbus
    import dbus.mainloop.glib
    from gi.repository import GLib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    sender = bus.get_unique_name()[1:].replace(".", "_")
    path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
    loop = GLib.MainLoop()
    result = {}

    def response(code, results):
        result["t"] = time.monotonic()
        result["code"] = int(code)
        result["uri"] = str(results.get("uri", ""))
        loop.quit()

    bus.add_signal_receiver(response, "Response", "org.freedesktop.portal.Request", path=path)
    portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    t = time.monotonic()
    portal.Screenshot("", {"handle_token": token, "interactive": False},
                      dbus_interface="org.freedesktop.portal.Screenshot")
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    if result.get("code") != 0:
        sys.exit("wayland_question_speed: the portal did not take the picture")
    if result["uri"].startswith("file://"):
        os.unlink(result["uri"][7:])
    return result["t"] - t


def inside(build, size, runs, picture):
    work = tempfile.mkdtemp(dir=os.environ.get("ZARVIK_SESSION_DIR"))
    output = os.environ["ZARVIK_OUTPUTS"].split()[0]
    feh = subprocess.Popen(["feh", "--fullscreen", "--hide-pointer", "--no-menus", picture],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = qs.Service()
    log = open(os.path.join(work, "zarvik.log"), "w")
    proc = None
    try:
        if not qs.visible_window("feh.*", 20):
            sys.exit("wayland_question_speed: feh did not show the picture")
        proc = qs.start_program(build, work, service, log)
        if not qs.visible_window("Zarvik", 30):
            sys.exit("wayland_question_speed: the bar never showed; see " + log.name)
        time.sleep(1.0)
        times = {"zarvik": [], "grim": [], "portal": []}
        sizes = {}
        shot = os.path.join(work, "grim.png")

        def question():
            checks = service.key_checks
            subprocess.run([os.path.join(build, "zarvik"), "--send", "screenshot"], check=True)
            pressed = time.monotonic()
            try:
                arrived, _, png = service.uploads.get(timeout=60)
            except queue.Empty:
                sys.exit("wayland_question_speed: no upload arrived; see " + log.name)
            times["zarvik"].append(arrived - pressed)
            sizes["zarvik"] = png
            service.wait_key_checks(checks + 1, 20)
            time.sleep(0.3)

        def grim():
            t = time.monotonic()
            subprocess.run(["grim", "-o", output, shot], check=True)
            times["grim"].append(time.monotonic() - t)
            sizes["grim"] = os.path.getsize(shot)

        def portal():
            # A process of its own, as a program would be.
            r = subprocess.run([sys.executable, os.path.abspath(__file__), "--portal-once",
                                "b%d" % len(times["portal"])], capture_output=True, text=True, check=True)
            times["portal"].append(float(r.stdout))

        steps = [question, grim, portal]
        for i in range(runs):
            for step in steps[i % 3:] + steps[:i % 3]:
                step()
        return {"size": size, "runs": runs, "times": times, "sizes": sizes}
    finally:
        if proc:
            qs.quit_program(proc)
        feh.terminate()
        feh.wait()
        service.stop()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(HERE, "build"))
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--sizes", default="1920x1080,3840x2160")
    p.add_argument("--inside", nargs=3, help=argparse.SUPPRESS)  # SIZE PICTURE OUT
    p.add_argument("--portal-once", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.build = os.path.abspath(args.build)

    if args.portal_once:
        print("%.6f" % portal_screenshot(args.portal_once))
        return
    if args.inside:
        size, picture, out = args.inside
        with open(out, "w") as f:
            json.dump(inside(args.build, size, args.runs, picture), f)
        return

    qs.ensure_peers()
    subprocess.run(["cmake", "--build", args.build, "--target", "zarvik"], stdout=subprocess.DEVNULL, check=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("# %s, %d cores, load %s" % (time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), os.cpu_count(), load))
    results = tempfile.mkdtemp()
    os.chmod(results, 0o777)  # the session's user writes its figures here
    try:
        for size in args.sizes.split(","):
            picture = os.path.join(args.build, "bench-picture-%s.png" % size)
            if not os.path.exists(picture):
                subprocess.run(["convert", "-size", size, "-seed", "7", "plasma:fractal", "-blur", "0x1.2",
                                "-modulate", "100,70", "png:" + picture + ".part"], check=True)
                os.replace(picture + ".part", picture)
            os.chmod(picture, 0o644)
            out = os.path.join(results, size + ".json")
            subprocess.run([os.path.join(HERE, "scripts", "wayland-session.sh"), "--size", size, "--one-output",
                            "/usr/bin/python3", os.path.abspath(__file__), "--build", args.build,
                            "--runs", str(args.runs), "--inside", size, picture, out], check=True)
            with open(out) as f:
                r = json.load(f)
            t = {k: qs.median(v) for k, v in r["times"].items()}
            print()
            print("## %s photo-like screen on sway: key press to the complete upload through the desktop "
                  "portal against grim (median of %d, alternated)" % (size, r["runs"]))
            print("%-34s %7.0f ms  x%5.2f  %10d bytes" % ("grim -o OUTPUT f.png", t["grim"] * 1000, 1.0,
                                                           r["sizes"]["grim"]))
            print("%-34s %7.0f ms  x%5.2f" % ("portal Screenshot alone", t["portal"] * 1000,
                                             t["portal"] / t["grim"]))
            print("%-34s %7.0f ms  x%5.2f  %10d bytes  portal share %.0f %%" % (
                "zarvik: --send screenshot to upload arrived", t["zarvik"] * 1000, t["zarvik"] / t["grim"],
                r["sizes"]["zarvik"], 100.0 * t["portal"] / t["zarvik"]))
            for k in ("zarvik", "grim", "portal"):
                print("%-34s %s" % ("  each %s (ms)" % k, " ".join("%.0f" % (x * 1000) for x in r["times"][k])))
    finally:
        shutil.rmtree(results, ignore_errors=True)


if __name__ == "__main__":
    main()
