#!/bin/sh
# The link checker names each broken link of a page with its line, and passes the good ones.
set -u
checker="$1"
page="$(dirname "$0")/broken.md"
output=$("$checker" "$page" 2>&1)
status=$?
echo "$output"
fail() { echo "FAILED: $1"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
echo "$output" | grep -q "broken.md:7:.*missing-page.md" || fail "the missing page is not named"
echo "$output" | grep -q "broken.md:9:.*unknown-heading" || fail "the missing heading is not named"
[ "$(echo "$output" | grep -c 'broken.md:')" -eq 2 ] || fail "good links were reported as broken"
echo "passed"
