#!/bin/sh
# Runs a test program against a private, unlocked Secret Service: its own
# session bus, home and runtime folders, and a keyring unlocked with a test
# password.
set -e
# Listing the tests needs no keyring.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data"
dbus-run-session -- sh -c 'eval "$(printf test-password | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"' keyring "$@"
