#!/usr/bin/env bash
# Runs a command on a private session bus with its own GNOME Keyring, unlocked at start, so
# that the test can store an item and then lock the keyring. No display is passed on: an unlock
# prompt can never be answered.
set -euo pipefail
if [ -z "${MURMURIX_INSIDE_PRIVATE_BUS:-}" ]; then
  export MURMURIX_INSIDE_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
unset DISPLAY WAYLAND_DISPLAY
root=$(mktemp -d /tmp/murmurix-locked-keyring.XXXXXX)
chmod 700 "$root"
export HOME=$root/home XDG_RUNTIME_DIR=$root/runtime XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config XDG_CACHE_HOME=$root/cache
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
printf '%s' murmurix-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill $keyring 2>/dev/null || true; wait $keyring 2>/dev/null || true; rm -rf "$root"' EXIT
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
"$@"
