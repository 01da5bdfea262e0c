#!/usr/bin/env bash
# Runs the whole-system tests inside a private Xvfb display.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
display_file=$(mktemp)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$display_file" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$display_file")"
export LIBGL_ALWAYS_SOFTWARE=1
cd "$here" && node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec "$@" ./*.test.mjs
