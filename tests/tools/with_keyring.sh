#!/bin/sh
# Runs a command against a private gnome-keyring (Secret Service) on a private session bus, with HOME,
# the keyring files and the runtime folder in a throwaway folder, so the user's own keyring is never
# touched. Usage: with_keyring.sh <command> [args...]
set -e
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dalvo-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/run" "$scratch/data" "$scratch/config"
chmod 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
unset DBUS_SESSION_BUS_ADDRESS
# The login keyring is created and unlocked with a throwaway password (an empty one would need a prompt).
dbus-run-session -- sh -c 'printf %s dalvo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
