#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own gnome-keyring, unlocked with a
# throw-away password, so that tests of the Secret Service never reach a user's keyring.
# Both daemons end with the session. Usage: scripts/with-keyring.sh COMMAND [ARG...]
set -euo pipefail

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-keyring: dbus-run-session or gnome-keyring-daemon missing; running without a keyring" >&2
  exec "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"

# dbus-run-session stops the bus (and with it the keyring, which exits when its bus goes)
# when the command ends; the time-out bounds a daemon that hangs at start.
timeout --kill-after=5 120 dbus-run-session -- bash -c '
  if echo orv-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    export ORV_PRIVATE_KEYRING=1
  else
    echo "with-keyring: gnome-keyring-daemon did not start" >&2
  fi
  exec "$@"' with-keyring "$@" 2> >(grep -v "Failed to set fd limit" >&2)
