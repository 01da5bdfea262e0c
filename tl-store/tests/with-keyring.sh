#!/usr/bin/env bash
# Runs a command with a private session bus and an unlocked GNOME Keyring (Secret Service),
# in a throw-away home directory. The keyring ends with the bus.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
dbus-run-session -- bash -c '
  eval "$(printf "tessaline-test" | gnome-keyring-daemon --unlock --components=secrets)"
  export TL_KEYRING_RUNNING=1
  exec "$@"' _ "$@"
