#!/usr/bin/env bash
# Morva_run and rectlow in GNU Octave, with and without huge pages for their outputs: the Octave
# process as it starts, then one with glibc's malloc advising huge pages for all of its memory
# (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), each figure next to its baseline from the same process
# and, in the second, next to the first.
# usage: huge_pages_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! command -v octave-cli > /dev/null || [ ! -d "$build/octave/bench/mex" ]; then
  echo "== Octave huge-page benchmark skipped: no Octave build"
  exit 0
fi

octave=(octave-cli --no-gui --norc --no-history --quiet --path "$build/octave/mex"
  --path "$build/octave/bench/mex" --path "$here")
mode=$(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/mm/transparent_hugepage/enabled 2> /dev/null ||
  echo unknown)
echo "== GNU Octave: Morva_run and rectlow with huge pages for their outputs" \
  "(transparent huge pages: $mode)"
echo "  handed blocks advised: the blocks mxCreateDoubleMatrix returns, then advised"
echo "    (worth keeping in the gateways at >= 1.3 x faster)"
echo "  own blocks advised: blocks from mxMalloc, advised before anything touches them,"
echo "    set into the output with mxSetPr and mxSetPi"
echo "  unfilled blocks advised: from mxCreateUninitNumericMatrix, which fills nothing,"
echo "    advised before anything touches them"
echo "-- the Octave process as it starts"
env -u GLIBC_TUNABLES "${octave[@]}" --eval "huge_pages_bench('$work/plain.bin')"
echo "-- with GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "${octave[@]}" \
  --eval "huge_pages_bench('', '$work/plain.bin')"
