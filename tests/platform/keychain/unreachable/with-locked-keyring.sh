#!/usr/bin/env bash
# Runs a command on a private session bus with its own GNOME Keyring, unlocked at start, so
# that the test can store an item and then lock the keyring, or end the daemon and let the bus
# start a new one, which finds the keyring locked (MURMURIX_TEST_KEYRING_PASSWORD unlocks it).
# No display is passed on: an unlock prompt can never be answered.
set -euo pipefail
if [ -z "${MURMURIX_PRIVATE_KEYRING_ROOT:-}" ]; then
  # The private folders are set before the bus starts: a keyring it starts takes them from it.
  root=$(mktemp -d /tmp/murmurix-locked-keyring.XXXXXX)
  chmod 700 "$root"
  trap 'rm -rf "$root"' EXIT
  export MURMURIX_PRIVATE_KEYRING_ROOT=$root
  export HOME=$root/home XDG_RUNTIME_DIR=$root/runtime XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config XDG_CACHE_HOME=$root/cache
  mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- "$0" "$@"
  exit
fi
export MURMURIX_TEST_KEYRING_PASSWORD=murmurix-test
secrets_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '/uint32/ {print $2}'
}
printf '%s' "$MURMURIX_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
cleanup() {
  # A test may have stopped the daemon, or ended it so that the bus started another one.
  local started
  started=$(secrets_owner || true)
  if [ -n "$started" ] && [ "$started" != "$keyring" ]; then
    kill -CONT "$started" 2>/dev/null || true
    kill "$started" 2>/dev/null || true
  fi
  kill -CONT $keyring 2>/dev/null || true
  kill $keyring 2>/dev/null || true
  wait $keyring 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
"$@"
