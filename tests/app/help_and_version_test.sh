#!/bin/sh
# --help and --version print the name and version on standard output and exit 0, with no
# display to connect to. Usage: help_and_version_test.sh PROGRAM OPTION
set -u
program=$1
option=$2
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
out=$("$program" "$option" 2>"$errors")
status=$?
fail() { echo "$option: $1" >&2; printf '%s\n' "$out" >&2; cat "$errors" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -s "$errors" ] || fail "wrote to standard error"
[ "$(printf '%s\n' "$out" | head -n 1)" = "venquil-downloader 3.0" ] || fail "first line is not the name and version"
case $option in
--version) [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "more than one line" ;;
--help) printf '%s\n' "$out" | grep -q -- '--version' || fail "the options are not listed" ;;
esac
