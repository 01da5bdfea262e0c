#!/usr/bin/env bash
# Runs a command against a private PulseAudio daemon that has no sound card: a null sink
# "fake_speaker" (the speakers), a null sink "fake_line" (to play sound into, heard through its
# monitor as a microphone) and a null source "fake_mic". The daemon is stopped afterwards.
set -u
dir=$(mktemp -d /tmp/tl-media-pulse.XXXXXX)
export HOME=$dir XDG_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/state
export PULSE_SERVER=unix:$dir/pulse/native
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --enable-memfd=no \
  --log-target=stderr \
  --log-level=error \
  --load="module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=fake_speaker rate=48000 channels=2 sink_properties=device.description=Fake_Speaker" \
  --load="module-null-sink sink_name=fake_line rate=48000 channels=1 sink_properties=device.description=Fake_Line" \
  --load="module-null-source source_name=fake_mic rate=48000 channels=1 max_latency_msec=20 description=Fake_Mic" \
  2> >(grep -v -i 'root' >&2) &
pids+=($!)
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
  echo "pulse: the test sound server did not start" >&2
  exit 1
fi
pactl set-default-sink fake_speaker
pactl set-default-source fake_mic
# A null sink consumes nothing for a moment after a stream starts; a steady stream avoids that.
for sink in fake_speaker fake_line; do
  pacat -d "$sink" --latency-msec=10 </dev/zero &
  pids+=($!)
done
"$@"
