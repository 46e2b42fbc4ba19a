#!/bin/sh
# Runs the keyring test program in one of two settings, each with a throw-away home:
#   reachable  a real Secret Service: gnome-keyring-daemon, its login keyring created with a
#              throw-away password, on a private D-Bus session bus;
#   none       a session bus address that leads nowhere;
#   silent     a private D-Bus session whose Secret Service never answers
#              ($SILENT_SECRET_SERVICE, built with the tests).
# Usage: keyring_session.sh reachable|none|silent PROGRAM [ARGS...]. Exits 77 (skipped) only
# when the packages it needs are missing.
set -eu
mode=$1
shift

missing() { echo "skipped: $1 not installed (packages.txt lists it)"; exit 77; }

scratch=$(mktemp -d /tmp/venquil-keyring.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
unset DISPLAY WAYLAND_DISPLAY

case $mode in
none)
    VENQUIL_KEYRING=none DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" exec "$@"
    ;;
reachable)
    command -v dbus-run-session >/dev/null || missing dbus-daemon
    command -v dbus-send >/dev/null || missing dbus-bin
    command -v gnome-keyring-daemon >/dev/null || missing gnome-keyring
    # The daemon is started (and the keyring created) before the program asks; the program's
    # call would otherwise start it by D-Bus activation without an unlocked keyring.
    exec dbus-run-session -- sh -c '
        printf "test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
        daemon=$!
        tries=0
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
            tries=$((tries + 1))
            [ $tries -lt 100 ] || { echo "the keyring daemon did not come up" >&2; exit 1; }
            sleep 0.1
        done
        VENQUIL_KEYRING=reachable "$@"
        status=$?
        kill "$daemon" 2>/dev/null || true
        exit $status
    ' keyring-session "$@"
    ;;
silent)
    command -v dbus-run-session >/dev/null || missing dbus-daemon
    command -v dbus-send >/dev/null || missing dbus-bin
    exec dbus-run-session -- sh -c '
        "$SILENT_SECRET_SERVICE" >/dev/null &
        service=$!
        tries=0
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
            tries=$((tries + 1))
            [ $tries -lt 100 ] || { echo "the silent service did not come up" >&2; exit 1; }
            sleep 0.1
        done
        VENQUIL_KEYRING=silent "$@"
        status=$?
        kill "$service" 2>/dev/null || true
        exit $status
    ' keyring-session "$@"
    ;;
*)
    echo "usage: $0 reachable|none|silent PROGRAM" >&2
    exit 2
    ;;
esac
