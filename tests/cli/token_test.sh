#!/bin/sh
# token set / status / clear against the keyring of a private session (keyring_session.sh).
# Usage: token_test.sh VENQUIL_CLI
set -u
cli=$1
unset VENQUIL_ACCESS_TOKEN
fail() { echo "token: $1" >&2; exit 1; }
# The keyring's items that carry the token's attribute, as object paths.
items() {
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.SearchItems dict:string:string:key,AccessToken | grep -o '/collection/[^"]*'
}

out=$("$cli" token status); status=$?
[ "$status" -eq 1 ] && [ "$out" = "未保存" ] || fail "status before set: $status $out"

err=$(printf '  Access Token: abc-123  \n' | "$cli" token set 2>&1 >/dev/null) || fail "set"
# Said before the keyring is asked, which may prompt or not answer.
[ "$(printf '%s\n' "$err" | head -n 1)" = "正在等待系统密钥环…" ] || fail "set did not say it waits: $err"
[ "$(printf '%s\n' "$err" | tail -n 1)" = "access_token 已保存" ] || fail "set did not say it saved: $err"
out=$("$cli" token status); status=$?
[ "$status" -eq 0 ] && [ "$out" = "已保存" ] || fail "status after set: $status $out"
[ "$(items | wc -l)" -eq 1 ] || fail "set did not leave one keyring item"
# The token itself is never printed.
"$cli" token status 2>&1 | grep -q abc && fail "status printed the token"

# A token is read from stdin only, and a bad one is not stored over the good one.
"$cli" token set abc-123 2>/dev/null; [ $? -eq 2 ] || fail "a token as an argument was taken"
printf '\n' | "$cli" token set 2>/dev/null; [ $? -eq 1 ] || fail "an empty token was taken"
[ "$("$cli" token status)" = "已保存" ] || fail "a refused token replaced the stored one"

"$cli" token clear || fail "clear"
out=$("$cli" token status); status=$?
[ "$status" -eq 1 ] && [ "$out" = "未保存" ] || fail "status after clear: $status $out"
# Cleared is gone from the keyring, not an empty secret left in its item.
[ -z "$(items)" ] || fail "clear left the keyring item: $(items)"
"$cli" token clear || fail "clear with nothing stored"
echo "token set, status and clear passed"
