#!/bin/sh
# Runs a command inside a throw-away D-Bus session with a gnome-keyring of its own, created and
# unlocked with a fixed password, so that credential-store tests never touch the user's keyring.
# ctest uses it as the launcher of every test labelled "keyring":
#   with_keyring.sh program [argument...]
set -eu

# Listing the tests needs no keyring, and the build lists them.
for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then exec "$@"; fi
done

home=$(mktemp -d "${TMPDIR:-/tmp}/cairn-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/runtime"
# Without a display the keyring's unlock prompt fails at once; with one it would open a window and
# wait for a person.
unset DISPLAY WAYLAND_DISPLAY
# Tells the tests they run against this throw-away keyring.
export CAIRN_TEST_KEYRING=1

dbus-run-session -- sh -c '
  # An empty password would make the daemon prompt for one.
  printf %s ci-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  # Wait until the daemon owns the Secret Service name, so the bus does not start a second one.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
      echo "with_keyring.sh: gnome-keyring-daemon did not start" >&2
      kill "$keyring" 2>/dev/null || true
      exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"
' with_keyring "$@"
