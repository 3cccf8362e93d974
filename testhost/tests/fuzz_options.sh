#!/usr/bin/env bash
# tools/fuzz's options, none of which may start a build: --help prints the usage and
# exits 0; an unknown option, a missing or bad value exit 2 with a line naming it.
set -euo pipefail
fuzz=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$fuzz" --help) || fail "--help exited $?"
grep -q '^usage: tools/fuzz ' <<<"$out" && grep -q -- '--jobs N' <<<"$out" || fail "--help printed: $out"
# rc|text on standard error|arguments
while IFS='|' read -r want text args; do
  rc=0
  err=$("$fuzz" $args 2>&1 >/dev/null) || rc=$?
  [ "$rc" = "$want" ] || fail "tools/fuzz $args: exit $rc, want $want: $err"
  grep -qF -- "$text" <<<"$err" || fail "tools/fuzz $args: no '$text' in: $err"
done <<'CASES'
2|tools/fuzz: unknown option --bogus|--bogus
2|tools/fuzz: unknown option -x|--seconds 5 -x
2|--seconds needs a value|--seconds
2|--jobs takes a whole number above 0, not '0'|--jobs 0
2|--jobs takes a whole number above 0, not 'many'|--jobs many
2|--seconds takes a whole number above 0, not '1.5'|--seconds 1.5
CASES
echo "fuzz options ok"
