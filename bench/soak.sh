#!/usr/bin/env bash
# Soak of the real program against the development service, on a private
# 3840x2160 desktop showing a photo-like picture:
#  1. the peak resident memory (VmHWM) of one screenshot question, and the
#     resident memory once its answer is done;
#  2. QUESTIONS questions in a row (Control+Q), some dismissed mid-stream
#     (Control+X), some failing (HTTP 500, connection dropped mid-stream),
#     with threads, file descriptors and resident memory before and after.
# Goals: back to the starting figures within 5 %; the peak under 150 MB.
# Usage: bench/soak.sh [BUILD_DIR] [QUESTIONS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
questions="${2:-200}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac

if [ -z "${ZARVIK_SOAK_INSIDE:-}" ]; then
  cmake --build "$build" --target zarvik zarvik-devservice capture_fill_screen >/dev/null
  export ZARVIK_SOAK_INSIDE=1
  exec "$here/scripts/desktop-session.sh" --size 3840x2160 "$0" "$build" "$questions"
fi

work="$(mktemp -d)"
dev=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$dev" ] && kill "$dev" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/capture_fill_screen"
"$build/zarvik-devservice" --port 0 --pace-ms 0 >"$work/dev.log" 2>&1 &
dev=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$work/dev.log" 2>/dev/null && break; sleep 0.05; done
service="$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/dev.log" | head -1)"
export ZARVIK_SERVICE_URL="$service"

printf '{"api_key": "zarvik-dev-key"}' >"$work/config.json"
(cd "$work" && exec "$build/zarvik" 2>"$work/stderr.log") &
pid=$!
sleep 3

python3 - "$service" "$pid" "$questions" <<'PY'
import json, os, subprocess, sys, time, urllib.request

service, pid, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def control(path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(service + path, data=data, headers={"Content-Type": "application/json"})
    # Generous: on a loaded machine the service can take seconds to answer.
    return json.loads(urllib.request.urlopen(req, timeout=30).read() or b"null")

def asked():
    return sum(1 for r in control("/_control/requests") if "image" in r.get("path", ""))

def status(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])  # kB
    raise RuntimeError(field)

def figures():
    return {"threads": len(os.listdir(f"/proc/{pid}/task")),
            "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "rss_mb": status("VmRSS") / 1024}

def key(k):
    subprocess.run(["xdotool", "key", k], check=True)

def sse(obj):
    return "data: " + json.dumps(obj) + "\n\n"

STREAM = {"path": "/v1/image-stream", "headers": {"Content-Type": "text/event-stream"}}
def answer(n):
    return dict(STREAM, steps=[{"send": sse({"type": "delta", "data": f"Answer {n}: " + "words " * 200})},
                               {"send": sse({"type": "done"})}])
def endless(n):  # dismissed long before it ends
    steps = [{"send": sse({"type": "delta", "data": f"Answer {n} "})}]
    for _ in range(600):
        steps += [{"delay_ms": 50}, {"send": sse({"type": "delta", "data": "more "})}]
    return dict(STREAM, steps=steps)
def failing(n):
    if n % 2:
        return {"path": "/v1/image-stream", "status": 500, "body": "internal error " * 50}
    return dict(STREAM, steps=[{"send": sse({"type": "delta", "data": "half an answer"})}, {"drop": True}])

def ask(script, dismiss_after=None, settle=0.4):
    global asked_so_far
    # The service keeps only its last 100 requests (each answer also brings
    # a key check), so a count over the whole run stops growing after about
    # 50 questions: the record starts empty for each question instead.
    control("/_control/reset", {})
    control("/_control/script", script)
    key("ctrl+q")
    deadline = time.time() + 20
    while asked() == 0:
        if time.time() > deadline:
            raise SystemExit(f"question {asked_so_far + 1} never reached the service")
        time.sleep(0.05)
    time.sleep(dismiss_after if dismiss_after is not None else settle)
    key("ctrl+x")
    time.sleep(0.1)
    asked_so_far += 1

asked_so_far = 0

if not os.path.exists(f"/proc/{pid}"):
    raise SystemExit("the program is not running")

# 1. One screenshot question: its peak, and the memory once it is done.
idle = status("VmRSS")
with open(f"/proc/{pid}/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
ask(answer(0), settle=1.5)
peak = status("VmHWM")
time.sleep(2)
after_one = status("VmRSS")
print(f"screenshot question at 3840x2160: idle {idle/1024:.0f} MB, peak {peak/1024:.0f} MB "
      f"(goal < 150 MB), after the answer {after_one/1024:.0f} MB")

# 2. The soak.
time.sleep(1)
start = figures()
kinds = {"answered": 0, "dismissed": 0, "failed": 0}
t0 = time.time()
for n in range(1, total + 1):
    if n % 5 == 0:
        ask(endless(n), dismiss_after=0.3); kinds["dismissed"] += 1
    elif n % 7 == 0:
        ask(failing(n)); kinds["failed"] += 1
    else:
        ask(answer(n)); kinds["answered"] += 1
    if n % 20 == 0:
        print(f"  {n} questions, {time.time() - t0:.0f} s: {figures()}", flush=True)
time.sleep(3)
end = figures()
print(f"{total} questions in {time.time() - t0:.0f} s: {kinds}")
worst = 0.0
for name in ("threads", "fds", "rss_mb"):
    change = 100.0 * (end[name] - start[name]) / start[name]
    worst = max(worst, change)
    print(f"  {name:8s} before {start[name]:8.1f}  after {end[name]:8.1f}  ({change:+.1f} %)")
print("  within 5 %" if worst <= 5 else "  NOT within 5 %")
PY

key_quit() { xdotool key ctrl+p; }
key_quit
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "the program did not quit within 5 s"; fi
