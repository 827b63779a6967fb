#!/usr/bin/env bash
# Starts the program for a newcomer. Filled in as the program grows.
set -euo pipefail
build="${1:-build}"
if [ ! -x "$build/zarvik" ]; then
  echo "run: build/zarvik is not built yet" >&2
  exit 1
fi
exec "$build/zarvik"
