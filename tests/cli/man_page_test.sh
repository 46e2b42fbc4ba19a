#!/bin/sh
# The manual page as man shows it: Chinese renders, and lines are left-adjusted (justified
# lines stretch the few spaces between Chinese words into wide gaps).
# Usage: man_page_test.sh PAGE
set -u
page=$1
command -v man >/dev/null 2>&1 || { echo "man is not installed" >&2; exit 77; }
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
fail() { echo "man page: $1" >&2; exit 1; }
show() { LANG=C.UTF-8 LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$1" 2>"$dir/err"; }

show "$page" >"$dir/shown" || fail "man -l failed: $(cat "$dir/err")"
grep -q '在终端中下载' "$dir/shown" || fail "the Chinese text is not shown"
! grep -q "can't find special character" "$dir/err" || fail "characters the formatter cannot show: $(head -1 "$dir/err")"
# The same page forced to left adjustment reads the same.
sed '/^\.TH /a .ad l' "$page" >"$dir/left.1"
show "$dir/left.1" >"$dir/left"
diff -u "$dir/left" "$dir/shown" >"$dir/diff" || fail "justified lines: $(grep '^+ ' "$dir/diff" | head -3)"
