#!/usr/bin/env bash
# The program's CPU while an answer streams at about 60 deltas per second:
# a 12 KB answer (five code blocks) against a 100-byte answer, one after the
# other on the same desktop session, and a 48 KB answer (longer than the
# window, like the 12 KB one). The cost of a streamed frame should not grow
# with the answer: under Xvfb most of it is the software renderer filling
# the window, so the 100-byte answer's small window costs less, while the
# 12 KB and 48 KB answers, both at the window's largest size, should cost
# about the same. Usage: bench/response_stream_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-8}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
cmake --build "$build" --target zarvik zarvik-devservice >/dev/null

if [ -z "${ZARVIK_STREAM_CPU_INSIDE:-}" ]; then
  export ZARVIK_STREAM_CPU_INSIDE=1
  exec "$here/scripts/desktop-session.sh" --size 1920x1080 "$0" "$build" "$seconds"
fi

work="$(mktemp -d)"
trap 'kill $dev 2>/dev/null; rm -rf "$work"' EXIT
# A service of its own on a free port (other runs may hold the default one).
"$build/zarvik-devservice" --port 0 --pace-ms 0 >"$work/dev.log" 2>&1 &
dev=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$work/dev.log" 2>/dev/null && break; sleep 0.05; done
service="$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/dev.log" | head -1)"
export ZARVIK_SERVICE_URL="$service"

ticks=$(getconf CLK_TCK)
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run_one() {  # $1 = answer bytes
  local bytes=$1 deltas=$((seconds * 60 + 300))
  python3 - "$bytes" "$deltas" "$service" <<'PY'
import json, sys, urllib.request
size, deltas, service = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
blocks = ["```python\ndef f(x):\n    return [i * 2 for i in range(x)]  # doubled\n```\n\n",
          "```cpp\nint g(int v) { return v % 2 == 0 ? v : -v; }  // sign\n```\n\n",
          "```js\nconst h = (a) => a.map((x) => `${x}!`);\n```\n\n"]
prose = "Some **answer** text with `code` and a [link](https://example.com) in it.\n\n"
text = "## Answer\n\n"
i = 0
while len(text) < size - 200 and i < 5:
    text += prose + blocks[i % 3]; i += 1
while len(text) < size:
    text += prose
text = text[:size]
steps = [{"send": "data: " + json.dumps({"type": "delta", "data": text}) + "\n\n"}]
for _ in range(deltas):
    steps.append({"delay_ms": 16})
    steps.append({"send": "data: " + json.dumps({"type": "delta", "data": " x"}) + "\n\n"})
steps.append({"send": "data: " + json.dumps({"type": "done"}) + "\n\n"})
body = json.dumps({"path": "/v1/image-stream", "headers": {"Content-Type": "text/event-stream"}, "steps": steps}).encode()
urllib.request.urlopen(urllib.request.Request(service + "/_control/script", data=body,
                       headers={"Content-Type": "application/json"})).read()
PY
  mkdir -p "$work/p$bytes"
  printf '{"api_key": "zarvik-dev-key"}' >"$work/p$bytes/config.json"
  (cd "$work/p$bytes" && exec "$build/zarvik" 2>"$work/p$bytes/stderr.log") &
  local pid=$!
  sleep 3
  xdotool key ctrl+q
  sleep 3
  local c0 t0 c1 t1
  c0=$(cpu_of $pid); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(cpu_of $pid); t1=$(date +%s.%N)
  xdotool key ctrl+x
  sleep 0.5
  xdotool key ctrl+p
  for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  python3 -c "print('answer %6d bytes streaming: %.1f %% of a core' % ($bytes, 100.0 * ($c1 - $c0) / $ticks / ($t1 - $t0)))"
}

run_one 100
run_one 12000
run_one 48000
