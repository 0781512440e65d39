#!/usr/bin/env bash
# The morva tool's speed and memory, each next to a baseline measured in the same run:
#   - realtime factor (processing time / audio time) on a 60 s 48 kHz input, one job, picture and
#     all three stages as frame means at 1000 Hz, next to the chain alone on samples in memory;
#   - the same with every sample saved (about 2 GB), next to a plain write of as many bytes;
#   - the chain as a user writes it in Octave (filter cascade, abs, rectification, lowpass);
#   - peak resident memory for 10 and 60 minute inputs;
#   - one 60-minute input at --jobs 1, 2, 4, 8 and one per core, next to 8 copies of the chain and
#     to one group of bands alone;
#   - 64 short inputs with one job and with one job per core, their outputs on the disk and on a
#     tmpfs, next to as many copies of the chain alone at once.
# usage: morva_bench.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
morva=$build/bin/morva
make_input=$build/tool/bench/make_input
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# The processing time morva reports for its one input, in seconds.
processing() { sed -n 's/.* in \([0-9.]*\) s, realtime factor.*/\1/p' | head -1; }
# The smallest of three numbers, one per line.
least() { sort -g | head -1; }
rtf() { awk -v t="$1" -v a="$2" 'BEGIN { printf "%.4f", t / a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

"$make_input" "$work/60s.wav" 60
echo "== morva on 60 s at 48 kHz, 30 bands, one job (best of 3)"

framed=$(for i in 1 2 3; do
  "$morva" --jobs 1 "$work/60s.wav" -o "$work/framed.mat" --picture "$work/60s.png" \
    --frame-rate 1000 2>/dev/null | processing
done | least)
chain=$("$build/model/model_bench" --benchmark_filter='BM_ChainOneMinute/' \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_ChainOneMinute/ { print $3 }')
echo "frame means at 1000 Hz and picture: realtime factor $(rtf "$framed" 60) (goal <= 0.02)," \
  "$(ratio "$framed" "$chain") x the chain alone (goal <= 1.3)"
echo "  baseline, the chain alone on samples in memory: realtime factor $(rtf "$chain" 60)"

full=$(for i in 1 2 3; do
  "$morva" --jobs 1 "$work/60s.wav" -o "$work/full.mat" 2>/dev/null | processing
done | least)
bytes=$(stat -c %s "$work/full.mat")
plain=$(for i in 1 2 3; do
  start=$(date +%s.%N)
  dd if=/dev/zero of="$work/plain" bs=16M count=$((bytes / 16777216 + 1)) conv=fsync 2>/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
done | least)
rm -f "$work/plain" "$work/full.mat"
echo "every sample saved ($((bytes / 1000000)) MB): realtime factor $(rtf "$full" 60)," \
  "$(ratio "$full" "$plain") x a plain write of as many bytes with fsync ($(rtf "$plain" 60))"

if command -v octave-cli > /dev/null && [ -d "$build/octave/mex" ]; then
  start=$(date +%s.%N)
  octave-cli --no-gui --norc --no-history --quiet --path "$build/octave/mex" \
    --path "$source/tool/bench" --eval "chain ('$work/60s.wav')"
  end=$(date +%s.%N)
  octave=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  echo "the chain written in Octave: $octave s; morva (picture, frames) takes" \
    "$(ratio "$framed" "$octave") x its time (goal <= 0.1)"
fi

echo "== peak resident memory, frame means at 1000 Hz and picture"
for minutes in 10 60; do
  "$make_input" "$work/long.wav" $((minutes * 60))
  peak=$(/usr/bin/time -f %M "$morva" --quiet "$work/long.wav" -o "$work/long.mat" \
    --picture "$work/long.png" --frame-rate 1000 2>&1 > /dev/null | tail -1)
  echo "$minutes minutes: $((peak / 1024)) MB (goal <= 256 MB)"
  rm -f "$work/long.wav" "$work/long.mat"
done

echo "== one input of 60 minutes at 48 kHz, frame means at 1000 Hz and picture, by --jobs"
"$make_input" "$work/hour.wav" 3600
# Each run writes new files: replacing the last run's 2.6 GB would add the freeing of its pages.
hour() {
  rm -f "$work/hour.mat" "$work/hour.png"
  "$morva" --jobs "$1" "$work/hour.wav" -o "$work/hour.mat" --picture "$work/hour.png" \
    --frame-rate 1000 2>/dev/null | processing
}
one=$(hour 1)
echo "--jobs 1: $one s"
for jobs in 2 4 8 "$cores"; do
  t=$(hour "$jobs")
  echo "--jobs $jobs: $t s, speedup $(ratio "$one" "$t") (goal >= $(awk -v j="$jobs" \
    'BEGIN { printf "%.1f", 0.7 * (j < 8 ? j : 8) }'))"
done
rm -f "$work/hour.wav" "$work/hour.mat" "$work/hour.png"
# The machine's own scaling: 8 whole chains at once, each in a thread, against one.
copies() {
  "$build/model/model_bench" --benchmark_filter="BM_ChainCopiesAtOnce/$1/" \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_ChainCopiesAtOnce/ { print $3 }'
}
single=$(copies 1)
eight=$(copies 8)
echo "  baseline, the machine: 8 copies of the chain at once run at" \
  "$(awk -v a="$single" -v b="$eight" 'BEGIN { printf "%.2f", 8 * a / b }') x one"
# The limit of threads over groups of bands: each group's recursions run one sample after another,
# so a group of eight bands alone takes nearly as long as all 30 on one thread.
group=$("$build/model/model_bench" --benchmark_filter='BM_OneGroupOfBandsOneMinute' \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_OneGroupOfBandsOneMinute/ { print $3 }')
whole=$("$build/model/model_bench" --benchmark_filter='BM_ChainOneMinute/' \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_ChainOneMinute/ { print $3 }')
echo "  limit, the recursions: one group of 8 bands alone takes $group s of the chain's $whole s a" \
  "minute, so groups of bands in threads reach at most $(ratio "$whole" "$group") x"

echo "== 64 inputs of 5 s at 44.1 kHz, frame means at 1000 Hz and pictures, one job and $cores" \
  "(best of 3)"
mkdir "$work/corpus"
for i in $(seq 1 64); do "$make_input" "$work/corpus/$i.wav" 5 44100; done
sync "$work"/corpus/*.wav  # their writing back is not the runs' to wait for
# The seconds of one corpus run with $1 jobs, its outputs in folder $2.
corpus_seconds() {
  local start end
  start=$(date +%s.%N)
  "$morva" --quiet --jobs "$1" "$work"/corpus/*.wav --out-dir "$2/results" --pictures "$2/pictures" \
    --frame-rate 1000
  end=$(date +%s.%N)
  rm -rf "$2/results" "$2/pictures"
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
# One job against one per core, the outputs in folder $1 (on the file system $2), the two
# alternating so that both meet the same load of the machine.
scaling() {
  local one all i
  for i in 1 2 3; do
    corpus_seconds 1 "$1" >> "$1.one"
    corpus_seconds "$cores" "$1" >> "$1.all"
  done
  one=$(least < "$1.one")
  all=$(least < "$1.all")
  echo "$2: one job $one s, $cores jobs $all s:" \
    "$(awk -v a="$one" -v b="$all" -v c="$cores" 'BEGIN { printf "%.2f", a / b / c }') x linear" \
    "(goal >= 0.7)"
}
export -f corpus_seconds scaling least
export morva work cores
mkdir "$work/disk" "$work/tmpfs"
scaling "$work/disk" "outputs on the disk, each flushed before its rename"
# A tmpfs of this run's own, in a mount namespace of its own (root only).
if [ "$(id -u)" = 0 ] && unshare -m true 2> /dev/null; then
  unshare -m --propagation private bash -c \
    'mount -t tmpfs -o size=1g morva_bench "$1" && scaling "$1" "outputs in memory (a tmpfs)"' \
    _ "$work/tmpfs"
else
  echo "outputs in memory (a tmpfs): not measured, it needs root for a tmpfs of its own"
fi
# What the machine itself gives: the chain on samples in memory, alone and in $cores copies.
chain_run() {
  "$build/model/model_bench" --benchmark_filter='BM_ChainOneMinute/' --benchmark_format=csv \
    2>/dev/null | awk -F, '/BM_ChainOneMinute/ { print $3 }'
}
alone=$(for i in 1 2 3; do chain_run; done | least)
for i in $(seq 1 "$cores"); do chain_run > "$work/copy.$i" & done
wait
together=$(cat "$work"/copy.* | awk '{ s += $1 } END { print s / NR }')
echo "  baseline, the machine: $cores copies of the chain in memory at once take" \
  "$(ratio "$together" "$alone") x the time of one, $(ratio "$alone" "$together") x linear"
