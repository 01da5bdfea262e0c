#!/usr/bin/env bash
# Runs the whole-system tests inside a private Xvfb display: every test file, or only the
# files named (paths ending in .mjs); other arguments go to node's test runner.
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
options=()
files=()
for arg in "$@"; do
  if [[ $arg == *.mjs ]]; then
    files+=("$(realpath "$arg")")
  else
    options+=("$arg")
  fi
done
cd "$here" || exit 1
((${#files[@]})) || files=(./*.test.mjs)
node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec "${options[@]}" "${files[@]}"
