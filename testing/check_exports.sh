#!/usr/bin/env bash
# check_exports.sh FILE...: every plug-in file must export exactly one symbol, the function
# mexFunction under the version MEX that the file itself defines (nm lists that version's own
# absolute symbol too). Prints each file that does not, with what it exports; exits 1 if any.
set -euo pipefail
expected=$'A MEX\nT mexFunction@@MEX'
failed=0
for file in "$@"; do
  exported=$(nm -D --defined-only "$file" | awk '{print $(NF - 1), $NF}' | sort)
  defines_mex=$(readelf -W -V "$file" | grep -cE 'Flags: none +Index: [0-9]+ +Cnt: [0-9]+ +Name: MEX$' || true)
  if [ "$exported" != "$expected" ] || [ "$defines_mex" != 1 ]; then
    echo "FAILED: $file exports:"
    echo "$exported" | sed 's/^/  /'
    [ "$defines_mex" = 1 ] || echo "  (no version definition MEX)"
    failed=1
  else
    echo "ok: $file"
  fi
done
exit "$failed"
