#!/usr/bin/env bash
# WebKitWebDriver starts this instead of the app: the app then runs in a home of its own under
# its data directory, on a private session bus with an unlocked GNOME Keyring — or, with
# TL_E2E_KEYRING=0, with no session bus at all (a system without secure storage).
set -euo pipefail
data=""
prev=""
for arg in "$@"; do
  [[ $prev == --data-dir ]] && data=$arg
  prev=$arg
done
[[ -n $data ]] || { echo "app-wrapper: --data-dir is required" >&2; exit 2; }
mkdir -p "$data/home/run" && chmod 700 "$data/home/run"
export HOME=$data/home XDG_DATA_HOME=$data/home/.local/share XDG_RUNTIME_DIR=$data/home/run
# No accessibility bus on the private session bus: starting one costs each launch ~0.5 s.
export NO_AT_BRIDGE=1
if [[ ${TL_E2E_KEYRING:-1} == 0 ]]; then
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tessaline-e2e-bus
  exec "$TL_APP" "$@"
fi
exec dbus-run-session -- bash -c '
  eval "$(printf "tessaline-e2e" | gnome-keyring-daemon --unlock --components=secrets)"
  exec "$@"' _ "$TL_APP" "$@"
