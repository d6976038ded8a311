#!/usr/bin/env bash
# The msgextract benchmark, in one run:
#   (a) 100,000 messages: msgextract against tar -xf of the same files and
#       against the floor (open/write/close of the pre-built files alone),
#       alternated over several rounds, medians and ratios;
#   (b) msgextract at 10,000, 100,000 and 300,000 messages: time per message;
#   (c) peak resident memory at each size, next to the bound
#       16 MiB + 32 B x index entries + 3 x largest body;
#   (d) a store of 1,000,000 index entries, every message skipped, against
#       cat reading the same file.
#
#   bench/run.sh [--disk] [--rounds N] [--build DIR]
#
# Works in /dev/shm by default, so that the disk's noise does not swamp the
# comparison; --disk works in a directory on disk (under the build
# directory) instead. Every timed run writes into an empty directory on the
# same file system. Needs the default build (cmake --preset default &&
# cmake --build --preset default).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/default
rounds=5
onDisk=0
while [ $# -gt 0 ]; do
  case $1 in
    --disk) onDisk=1 ;;
    --rounds) rounds=$2; shift ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    *) echo "usage: $0 [--disk] [--rounds N] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
for tool in msgextract genbench floor benchtime; do
  if [ ! -x "$build/$tool" ]; then
    echo "$0: $build/$tool missing; build the default preset first" >&2
    exit 1
  fi
done

if [ $onDisk = 1 ]; then
  work=$build/bench-work.$$
else
  work=/dev/shm/msgextract-bench.$$
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

msgextract=$build/msgextract
genbench=$build/genbench
benchtime=$build/benchtime
floorTool=$build/floor

# Each figure is the median of the rounds, in seconds with 3 decimals.
median() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.6f\n", m / 1e9 }'
}
freshDir() {
  rm -rf "$1"
  mkdir "$1"
  # On disk, let the removal of the last round's files reach the disk
  # before the next timed run rather than during it.
  if [ $onDisk = 1 ]; then sync; fi
}
# Runs benchtime and keeps its "WALL_NS MAXRSS_KIB STATUS" line; a failed
# command stops the benchmark.
# msgextract's progress goes to a file: /dev/null is a character device, so
# msgextract would write every step on its own, as it does to a terminal.
progress=$work/progress.out
timed() {
  local line
  line=$("$benchtime" "$@")
  set -- $line
  if [ "$3" != 0 ]; then
    echo "$0: command failed with status $3" >&2
    exit 1
  fi
  echo "$line"
}
generate() {  # count -> store.N, tar.N and stats.N in $work
  "$genbench" messages "$1" "$work/store.$1" "$work/tar.$1" >"$work/stats.$1"
}
stat() {  # count field -> the figure genbench printed
  awk -v f="$2" '{ for (i = 1; i < NF; i += 2) if ($i == f) print $(i + 1) }' \
    "$work/stats.$1"
}

echo "msgextract benchmark: $(date -u +%Y-%m-%dT%H:%M:%SZ), $rounds rounds," \
  "working in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))"

# (a) msgextract against tar and the floor at 100,000 messages.
n=100000
echo "generating $n messages..."
generate $n
# tar's output is the expected files: the floor writes them, and
# msgextract's output is checked against them once.
freshDir "$work/expected"
tar -xf "$work/tar.$n" -C "$work/expected"
freshDir "$work/check"
timed -C "$work/check" -o "$progress" "$msgextract" "$work/store.$n" >/dev/null
if diff -r "$work/expected" "$work/check" >/dev/null; then
  verified="identical to the expected $(ls "$work/expected" | wc -l) files"
else
  echo "$0: msgextract's output differs from the expected files" >&2
  exit 1
fi
rm -rf "$work/check"

: >"$work/a.msgextract"; : >"$work/a.tar"; : >"$work/a.floor"
: >"$work/rss.$n"
runOne() {
  case $1 in
    msgextract)
      freshDir "$work/out"
      timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.$n" >"$work/line"
      awk '{ print $1 }' "$work/line" >>"$work/a.msgextract"
      awk '{ print $1 }' "$work/line" >>"$work/t.$n"
      awk '{ print $2 }' "$work/line" >>"$work/rss.$n" ;;
    tar)
      freshDir "$work/out"
      timed tar -xf "$work/tar.$n" -C "$work/out" | awk '{ print $1 }' \
        >>"$work/a.tar" ;;
    floor)
      freshDir "$work/out"
      (cd "$work/out" && "$floorTool" "$work/expected" $n) >>"$work/a.floor" ;;
  esac
}
: >"$work/t.$n"
for ((r = 0; r < rounds; r++)); do
  # Rotate the order each round, so that none of the three always runs
  # right after the same one.
  case $((r % 3)) in
    0) order="msgextract tar floor" ;;
    1) order="tar floor msgextract" ;;
    2) order="floor msgextract tar" ;;
  esac
  for what in $order; do runOne "$what"; done
  printf "  round %d of %d: msgextract %.3f s, tar %.3f s, floor %.3f s\n" \
    $((r + 1)) "$rounds" \
    "$(tail -1 "$work/a.msgextract" | awk '{ print $1 / 1e9 }')" \
    "$(tail -1 "$work/a.tar" | awk '{ print $1 / 1e9 }')" \
    "$(tail -1 "$work/a.floor" | awk '{ print $1 / 1e9 }')"
done
rm -rf "$work/out" "$work/expected" "$work/tar.$n"
mx=$(median <"$work/a.msgextract")
tr=$(median <"$work/a.tar")
fl=$(median <"$work/a.floor")

# (b), (c) msgextract at three sizes; 100,000 reuses the rounds above.
for n in 10000 300000; do
  echo "generating $n messages..."
  generate $n
  rm -f "$work/tar.$n"
  : >"$work/t.$n"; : >"$work/rss.$n"
  for ((r = 0; r < rounds; r++)); do
    freshDir "$work/out"
    timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.$n" >"$work/line"
    awk '{ print $1 }' "$work/line" >>"$work/t.$n"
    awk '{ print $2 }' "$work/line" >>"$work/rss.$n"
  done
  rm -rf "$work/out" "$work/store.$n"
done
rm -f "$work/store.100000"

# (d) the index scan alone: 1,000,000 entries, every message skipped.
echo "generating 1000000 skipped entries..."
"$genbench" skipped 1000000 "$work/store.skipped" >"$work/stats.skipped"
: >"$work/d.msgextract"; : >"$work/d.cat"; : >"$work/d.devnull"
freshDir "$work/out"
for ((r = 0; r < rounds; r++)); do
  timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.skipped" \
    | awk '{ print $1 }' >>"$work/d.msgextract"
  timed cat "$work/store.skipped" | awk '{ print $1 }' >>"$work/d.cat"
  timed -C "$work/out" "$msgextract" "$work/store.skipped" \
    | awk '{ print $1 }' >>"$work/d.devnull"
done
if [ -n "$(ls "$work/out")" ]; then
  echo "$0: the all-skipped store produced files" >&2
  exit 1
fi
sm=$(median <"$work/d.msgextract")
sc=$(median <"$work/d.cat")
sn=$(median <"$work/d.devnull")

verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }

echo
echo "(a) 100,000 messages, median of $rounds rounds; output $verified"
printf "  %-24s %10s s\n" "msgextract" "$mx" "tar -xf" "$tr" "floor (writes only)" "$fl"
r1=$(awk "BEGIN { printf \"%.3f\", $mx / $tr }")
r2=$(awk "BEGIN { printf \"%.3f\", $mx / $fl }")
printf "  %-24s %10s   target <= 1.00  %s\n" "msgextract / tar" "$r1" "$(verdict "$r1 <= 1.0")"
printf "  %-24s %10s   target <= 1.15  %s\n" "msgextract / floor" "$r2" "$(verdict "$r2 <= 1.15")"

echo
echo "(b, c) msgextract by size, median wall time and largest peak RSS of $rounds runs"
printf "  %9s %12s %12s %12s %14s %14s %s\n" messages "store MB" "wall s" "us/message" \
  "peak RSS KiB" "bound KiB" ""
for n in 10000 100000 300000; do
  wall=$(median <"$work/t.$n")
  per=$(awk "BEGIN { printf \"%.2f\", $wall * 1e6 / $n }")
  echo "$per" >"$work/per.$n"
  rss=$(sort -n "$work/rss.$n" | tail -1)
  entries=$(stat $n entries)
  largest=$(stat $n largest)
  bound=$(( (16 * 1048576 + 32 * entries + 3 * largest) / 1024 ))
  mb=$(awk "BEGIN { printf \"%.1f\", $(stat $n bytes) / 1e6 }")
  printf "  %9s %12s %12s %12s %14s %14s %s\n" $n "$mb" "$wall" "$per" "$rss" "$bound" \
    "$(verdict "$rss <= $bound")"
done
r3=$(awk "BEGIN { printf \"%.3f\", $(cat "$work/per.300000") / $(cat "$work/per.10000") }")
printf "  %-34s %8s   target <= 1.20  %s\n" "time per message 300k / 10k" "$r3" "$(verdict "$r3 <= 1.2")"

echo
echo "(d) 1,000,000 index entries, all skipped ($(awk '{ printf "%.1f", $6 / 1e6 }' \
  "$work/stats.skipped") MB), median of $rounds runs"
printf "  %-24s %10s s\n" "msgextract" "$sm" "cat > /dev/null" "$sc"
printf "  %-24s %10s s   (for information: one write per step)\n" \
  "msgextract > /dev/null" "$sn"
r4=$(awk "BEGIN { printf \"%.3f\", $sm / $sc }")
printf "  %-24s %10s   target <= 2.00  %s\n" "msgextract / cat" "$r4" "$(verdict "$r4 <= 2.0")"
