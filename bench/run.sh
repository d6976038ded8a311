#!/usr/bin/env bash
# The msgextract benchmark, in one run:
#   (a) 100,000 messages: msgextract against tar -xf of the same files and
#       against the read-once floor (the output bytes read once from one
#       file through a 1 MiB buffer, each file opened, written and closed),
#       alternated over several rounds, medians and ratios; for information
#       also the warm floor (the writes alone, from warm memory) and
#       msgextract with its progress on a terminal, and msgextract --eml,
#       --mbox and --maildir against its .txt run of the same rounds
#       (target: 1.15 times);
#   (b) msgextract at 10,000, 100,000 and 300,000 messages: time per message;
#   (c) peak resident memory at each size, next to the bound
#       16 MiB + 32 B x index entries;
#   (d) a store of 1,000,000 index entries, every message skipped, against
#       cat reading the same file;
#   (e) a crafted store of about 16 MiB whose 60,000 chains all join one
#       shared chain of 600,000 empty blocks, against a sound store of the
#       same size; a run of the crafted store is stopped after 60 s;
#   (f) one message whose body is 1 GiB of text: msgextract's peak resident
#       memory, next to the same bound, and its time against the read-once
#       floor for the same file, alternated.
#   (g) one message of 1 GiB in blocks of 496, 48 and 16 bytes laid out in
#       chain order, of 16 MiB in blocks laid out in a random order, and a
#       store of 256 MiB whose one chain is of empty headers 8 bytes apart:
#       peak resident memory of one run each, next to the same bound, and
#       its time. Alone, with --chains.
# With --baseline BIN, a second msgextract (the last landed one, say) runs
# in (a) and (f) as well, alternated with the others on the same inputs, and
# its figures and the ratio of the two are shown.
# At the end, every target of the current round of work is listed with its
# figure; the page's line comes from bench/web.sh where it is there and the
# page is built.
# Every run of msgextract on a sound store is checked against the expected
# files. Each figure is the median wall time; the processor time (user and
# system) is shown beside it, as it is the steadier one on a shared machine.
#
#   bench/run.sh [--disk] [--rounds N] [--build DIR] [--chains] [--baseline BIN]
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
chainsOnly=0
baseline=
while [ $# -gt 0 ]; do
  case $1 in
    --disk) onDisk=1 ;;
    --rounds) rounds=$2; shift ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    --chains) chainsOnly=1 ;;
    --baseline) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
    *) echo "usage: $0 [--disk] [--rounds N] [--build DIR] [--chains] [--baseline BIN]" >&2; exit 2 ;;
  esac
  shift
done
for tool in msgextract genbench floor benchtime benchcheck; do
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
benchcheck=$build/benchcheck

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
# Runs benchtime and keeps its "WALL_NS MAXRSS_KIB STATUS CPU_NS" line; a
# failed command stops the benchmark.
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
generate() {  # count -> store.N, tar.N, sums.N and stats.N in $work
  "$genbench" messages "$1" "$work/store.$1" "$work/tar.$1" "$work/sums.$1" \
    >"$work/stats.$1"
}
stat() {  # count field -> the figure genbench printed
  awk -v f="$2" '{ for (i = 1; i < NF; i += 2) if ($i == f) print $(i + 1) }' \
    "$work/stats.$1"
}

echo "msgextract benchmark: $(date -u +%Y-%m-%dT%H:%M:%SZ), $rounds rounds," \
  "working in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))"

# Checks the files msgextract wrote in $1 against the sums of the expected
# ones in $2: the expected files themselves, kept beside the output of a
# run, would slow down its creating of files (300,000 of them by a third).
checkOutput() {
  if ! "$benchcheck" "$1" "$2"; then
    echo "$0: msgextract's output in $1 differs from the expected files" >&2
    exit 1
  fi
}
# Appends field $2 of the line in $work/line to the file $1.
keep() { awk -v f="$2" '{ print $f }' "$work/line" >>"$1"; }
hasScript=0
if command -v script >/dev/null; then hasScript=1; fi

# (g) what a run holds for one chain of many blocks: the sizing walk's loop
# check must not grow with them. Each store is made, run once and removed
# before the next; at most a 2 GiB store and its 1 GiB output at once.
# Blocks in a random order cost a read of the store each, twice (sizing,
# then writing): 1 GiB of them in 16-byte blocks would take hours on a
# shared machine, so the shuffled bodies are of 16 MiB, still a million
# blocks of 16 bytes.
chains() {
  local large=1073741824 shuffled=16777216 line rss bound what bytes
  echo
  echo "(g) one chain of many blocks, one run each: peak RSS against the bound of one entry;"
  echo "    blocks in a random order for a body of 16 MiB, their reads dominate its time"
  printf "  %-34s %10s %12s %13s %11s %s\n" "body" "store MB" "wall s" "peak RSS KiB" \
    "bound KiB" ""
  bound=$(( (16 * 1048576 + 32) / 1024 ))
  for what in "496 order" "496 random" "48 order" "48 random" "16 order" "16 random" packed; do
    set -- $what
    if [ "$1" = packed ]; then
      "$genbench" packed $((256 * 1048576)) "$work/store.chain" >"$work/stats.chain"
    else
      bytes=$large
      if [ "$2" = random ]; then bytes=$shuffled; fi
      "$genbench" chained $bytes "$1" "$2" "$work/store.chain" "$work/sums.chain" \
        >"$work/stats.chain"
    fi
    freshDir "$work/out"
    line=$(timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.chain")
    if [ "$1" != packed ]; then
      checkOutput "$work/out" "$work/sums.chain"
    elif [ -n "$(ls "$work/out" | grep -v '^0.txt$')" ] || [ -s "$work/out/0.txt" ]; then
      echo "$0: the packed store gave more than one empty file" >&2
      exit 1
    fi
    rm -rf "$work/out" "$work/store.chain"
    set -- $line
    rss=$2
    if [ "$what" = packed ]; then
      what="0 bytes, headers 8 bytes apart"
    else
      what="$((bytes >> 20)) MiB in ${what/ /-byte blocks, }"
    fi
    printf "  %-34s %10s %12s %13s %11s %s\n" "$what" \
      "$(awk '{ printf "%.1f", $6 / 1e6 }' "$work/stats.chain")" \
      "$(awk "BEGIN { printf \"%.3f\", $1 / 1e9 }")" "$rss" "$bound" \
      "$(verdict "$rss <= $bound")"
  done
}
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
if [ $chainsOnly = 1 ]; then
  chains
  exit 0
fi

# (a) msgextract against tar and the floors at 100,000 messages.
n=100000
echo "generating $n messages..."
generate $n
# The expected files, one after another in the archive's order, are what the
# floors write; every round's output of msgextract is checked against their
# sums.
tar -xOf "$work/tar.$n" >"$work/joined"
expectedCount=$(wc -l <"$work/sums.$n")

for f in msgextract terminal tar floor warm eml mbox maildir; do
  : >"$work/a.$f"; : >"$work/c.$f"
done
: >"$work/rss.$n"; : >"$work/t.$n"; : >"$work/u.$n"
runOne() {
  freshDir "$work/out"
  case $1 in
    msgextract)
      timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.$n" >"$work/line"
      checkOutput "$work/out" "$work/sums.$n"
      keep "$work/t.$n" 1; keep "$work/u.$n" 4; keep "$work/rss.$n" 2 ;;
    baseline)
      timed -C "$work/out" -o "$progress" "$baseline" "$work/store.$n" >"$work/line"
      checkOutput "$work/out" "$work/sums.$n" ;;
    terminal)
      # script gives msgextract a terminal for standard output, and copies
      # what it writes there to /dev/null.
      timed -C "$work/out" script -qfc "$msgextract $work/store.$n" /dev/null \
        </dev/null >"$work/line"
      checkOutput "$work/out" "$work/sums.$n" ;;
    eml | mbox | maildir)
      # The other formats, on the same store in the same rounds: as many
      # .eml files, or Maildir files, as .txt ones, or one mbox.
      timed -C "$work/out" -o "$progress" "$msgextract" "--$1" "$work/store.$n" >"$work/line"
      if [ "$1" = eml ]; then
        made=$(find "$work/out" -name '*.eml' | wc -l)
      elif [ "$1" = maildir ]; then
        made=$(find "$work/out/store/cur" -type f | wc -l)
      else
        made=$(find "$work/out" -name store.mbox -size +0 | wc -l)  # store.N: the stem is "store"
        [ "$made" = 1 ] && made=$expectedCount
      fi
      if [ "$made" != "$expectedCount" ]; then
        echo "$0: msgextract --$1 wrote $made files for $expectedCount messages" >&2
        exit 1
      fi ;;
    tar)
      timed tar -xf "$work/tar.$n" -C "$work/out" >"$work/line" ;;
    floor)
      (cd "$work/out" && "$floorTool" read "$work/joined" "$work/sums.$n") \
        | awk '{ print $1, 0, 0, $2 }' >"$work/line" ;;
    warm)
      (cd "$work/out" && "$floorTool" warm "$work/joined" "$work/sums.$n") \
        | awk '{ print $1, 0, 0, $2 }' >"$work/line" ;;
  esac
  keep "$work/a.$1" 1
  keep "$work/c.$1" 4
}
participants=(msgextract tar floor warm eml mbox maildir)
if [ -n "$baseline" ]; then participants+=(baseline); fi
if [ $hasScript = 1 ]; then participants+=(terminal); fi
count=${#participants[@]}
for ((r = 0; r < rounds; r++)); do
  # Rotate the order each round, so that none always runs right after the
  # same one.
  order=("${participants[@]:r % count}" "${participants[@]:0:r % count}")
  for what in "${order[@]}"; do runOne "$what"; done
  line="  round $((r + 1)) of $rounds, wall (processor) s:"
  for what in "${participants[@]}"; do
    line="$line $what $(tail -1 "$work/a.$what" | awk '{ printf "%.3f", $1 / 1e9 }')"
    line="$line ($(tail -1 "$work/c.$what" | awk '{ printf "%.3f", $1 / 1e9 }'))"
  done
  echo "$line"
done
rm -rf "$work/out" "$work/tar.$n" "$work/joined"
for f in "${participants[@]}"; do
  median <"$work/a.$f" >"$work/m.$f"
  median <"$work/c.$f" >"$work/mc.$f"
done
mx=$(cat "$work/m.msgextract"); tr=$(cat "$work/m.tar"); fl=$(cat "$work/m.floor")
cmx=$(cat "$work/mc.msgextract"); ctr=$(cat "$work/mc.tar"); cfl=$(cat "$work/mc.floor")
verified="every round's output identical to the expected $expectedCount files"
# The formats against the numbered .txt files of the same rounds; the
# target is at most 1.15 times the .txt run.
echo "formats at $n messages, median wall s: .txt $mx," \
  "--eml $(cat "$work/m.eml") ($(awk -v a="$(cat "$work/m.eml")" -v b="$mx" 'BEGIN { printf "%.2f", a / b }')x)," \
  "--mbox $(cat "$work/m.mbox") ($(awk -v a="$(cat "$work/m.mbox")" -v b="$mx" 'BEGIN { printf "%.2f", a / b }')x)," \
  "--maildir $(cat "$work/m.maildir") ($(awk -v a="$(cat "$work/m.maildir")" -v b="$mx" 'BEGIN { printf "%.2f", a / b }')x)" \
  "(target: at most 1.15x)"

# (b), (c) msgextract at three sizes; 100,000 reuses the rounds above.
for n in 10000 300000; do
  echo "generating $n messages..."
  generate $n
  rm -f "$work/tar.$n"
  : >"$work/t.$n"; : >"$work/u.$n"; : >"$work/rss.$n"
  for ((r = 0; r < rounds; r++)); do
    freshDir "$work/out"
    timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.$n" >"$work/line"
    checkOutput "$work/out" "$work/sums.$n"
    keep "$work/t.$n" 1; keep "$work/u.$n" 4; keep "$work/rss.$n" 2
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

# (e) a crafted store whose chains all join one shared chain, against a
# sound store of the same size. Its files are not checked: a run that keeps
# to its budget names most slots on standard error instead ("blocks overlap
# other messages"), and one that does not may be stopped before the end.
# Only its time counts, and that it ends.
echo "generating the shared-chain store..."
"$genbench" shared 60000 600000 "$work/store.shared" >"$work/stats.shared"
sharedBytes=$(stat shared bytes)
soundCount=$(( sharedBytes * 100000 / $(stat 100000 bytes) ))
generate $soundCount
rm -f "$work/tar.$soundCount"
: >"$work/e.sound"; : >"$work/ec.sound"; : >"$work/e.shared"; : >"$work/ec.shared"
limit=60
sharedOver=0
for ((r = 0; r < rounds; r++)); do
  freshDir "$work/out"
  timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.$soundCount" >"$work/line"
  keep "$work/e.sound" 1; keep "$work/ec.sound" 4
  if [ $sharedOver = 0 ]; then
    freshDir "$work/out"
    "$benchtime" -t $limit -e "$work/shared.err" -C "$work/out" -o "$progress" \
      "$msgextract" "$work/store.shared" >"$work/line" || true
    set -- $(cat "$work/line")
    if [ "$3" = timeout ]; then
      sharedOver=1  # no more rounds of it: each would take the whole limit
      sharedFiles=$(ls "$work/out" | wc -l)
    elif [ "$3" != 0 ] && [ "$3" != 1 ]; then
      # 1: messages were refused, as they must be.
      echo "$0: msgextract failed on the shared-chain store with status $3" >&2
      exit 1
    else
      keep "$work/e.shared" 1; keep "$work/ec.shared" 4
      sharedFiles=$(ls "$work/out" | wc -l)
    fi
    sharedLines=$(wc -l <"$work/shared.err")
  fi
done
rm -rf "$work/out" "$work/store.shared" "$work/store.$soundCount"
es=$(median <"$work/e.sound"); ecs=$(median <"$work/ec.sound")

# (f) one body of 1 GiB: what msgextract holds must not grow with it, and
# its time is held against the read-once floor writing the same file.
large=1073741824
echo "generating one body of $large bytes..."
"$genbench" large $large "$work/store.large" "$work/data.large" "$work/sums.large" \
  >"$work/stats.large"
: >"$work/f.msgextract"; : >"$work/fc.msgextract"; : >"$work/f.floor"; : >"$work/fc.floor"
: >"$work/rss.large"; : >"$work/f.baseline"; : >"$work/fc.baseline"
largeParticipants=(msgextract floor)
if [ -n "$baseline" ]; then largeParticipants+=(baseline); fi
largeCount=${#largeParticipants[@]}
for ((r = 0; r < rounds; r++)); do
  # Alternated: each goes first in turn.
  order=("${largeParticipants[@]:r % largeCount}" "${largeParticipants[@]:0:r % largeCount}")
  for what in "${order[@]}"; do
    freshDir "$work/out"
    if [ $what = msgextract ]; then
      timed -C "$work/out" -o "$progress" "$msgextract" "$work/store.large" >"$work/line"
      checkOutput "$work/out" "$work/sums.large"
      keep "$work/rss.large" 2
    elif [ $what = baseline ]; then
      timed -C "$work/out" -o "$progress" "$baseline" "$work/store.large" >"$work/line"
      checkOutput "$work/out" "$work/sums.large"
    else
      (cd "$work/out" && "$floorTool" read "$work/data.large" "$work/sums.large") \
        | awk '{ print $1, 0, 0, $2 }' >"$work/line"
    fi
    keep "$work/f.$what" 1; keep "$work/fc.$what" 4
  done
done
rm -rf "$work/out" "$work/store.large" "$work/data.large"
fm=$(median <"$work/f.msgextract"); fcm=$(median <"$work/fc.msgextract")
ff=$(median <"$work/f.floor"); fcf=$(median <"$work/fc.floor")

ratio() { awk "BEGIN { printf \"%.3f\", $1 / $2 }"; }
echo
echo "(a) 100,000 messages, median of $rounds rounds; $verified"
printf "  %-34s %10s s  %10s s processor\n" "msgextract" "$mx" "$cmx"
if [ $hasScript = 1 ]; then
  printf "  %-34s %10s s  %10s s   (for information: one write per step;\n" \
    "msgextract, progress on a terminal" "$(cat "$work/m.terminal")" \
    "$(cat "$work/mc.terminal")"
  printf "  %-34s %10s    %10s     processor time includes script)\n" "" "" ""
else
  printf "  %-34s   (script is not installed)\n" "msgextract, progress on a terminal"
fi
printf "  %-34s %10s s  %10s s\n" "tar -xf" "$tr" "$ctr" \
  "read-once floor" "$fl" "$cfl" \
  "warm floor (writes only)" "$(cat "$work/m.warm")" "$(cat "$work/mc.warm")"
if [ -n "$baseline" ]; then
  printf "  %-34s %10s s  %10s s processor\n" "baseline ($(basename "$baseline"))" \
    "$(cat "$work/m.baseline")" "$(cat "$work/mc.baseline")"
fi
r1=$(ratio "$mx" "$tr")
r2=$(ratio "$mx" "$fl")
printf "  %-34s %10s    %10s     target <= 0.60  %s\n" "msgextract / tar" "$r1" \
  "$(ratio "$cmx" "$ctr")" "$(verdict "$r1 <= 0.60")"
printf "  %-34s %10s    %10s     target <= 1.05  %s\n" "msgextract / read-once floor" "$r2" \
  "$(ratio "$cmx" "$cfl")" "$(verdict "$r2 <= 1.05")"
if [ -n "$baseline" ]; then
  printf "  %-34s %10s    %10s     (for information)\n" "msgextract / baseline" \
    "$(ratio "$mx" "$(cat "$work/m.baseline")")" "$(ratio "$cmx" "$(cat "$work/mc.baseline")")"
  printf "  %-34s %10s    %10s     (for information)\n" "baseline / tar, / read-once floor" \
    "$(ratio "$(cat "$work/m.baseline")" "$tr")" "$(ratio "$(cat "$work/m.baseline")" "$fl")"
fi
printf "  %-34s %10s    %10s     (for information)\n" "msgextract / warm floor" \
  "$(ratio "$mx" "$(cat "$work/m.warm")")" "$(ratio "$cmx" "$(cat "$work/mc.warm")")"

echo
echo "(b, c) msgextract by size, median wall time and largest peak RSS of $rounds runs"
printf "  %9s %9s %10s %11s %11s %13s %11s %s\n" messages "store MB" "wall s" \
  "us/message" "processor s" "peak RSS KiB" "bound KiB" ""
for n in 10000 100000 300000; do
  wall=$(median <"$work/t.$n")
  per=$(awk "BEGIN { printf \"%.2f\", $wall * 1e6 / $n }")
  echo "$per" >"$work/per.$n"
  rss=$(sort -n "$work/rss.$n" | tail -1)
  entries=$(stat $n entries)
  bound=$(( (16 * 1048576 + 32 * entries) / 1024 ))
  mb=$(awk "BEGIN { printf \"%.1f\", $(stat $n bytes) / 1e6 }")
  printf "  %9s %9s %10s %11s %11s %13s %11s %s\n" $n "$mb" "$wall" "$per" \
    "$(median <"$work/u.$n")" "$rss" "$bound" "$(verdict "$rss <= $bound")"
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

echo
echo "(e) a crafted store, $(awk '{ printf "%.1f", $6 / 1e6 }' "$work/stats.shared") MB:" \
  "60,000 chains joining one chain of 600,000 empty blocks;"
echo "    against a sound store of $soundCount messages," \
  "$(awk '{ printf "%.1f", $6 / 1e6 }' "$work/stats.$soundCount") MB; median of $rounds runs"
printf "  %-34s %10s s  %10s s processor\n" "msgextract, sound store" "$es" "$ecs"
if [ $sharedOver = 1 ]; then
  printf "  %-34s %10s      (stopped; %s files, %s lines on standard error)\n" \
    "msgextract, shared-chain store" "> $limit s" "$sharedFiles" "$sharedLines"
  printf "  %-34s %10s                  target <= 2.00  MISSED\n" "shared-chain / sound" \
    "> $(ratio $limit "$es")"
else
  sh=$(median <"$work/e.shared")
  printf "  %-34s %10s s  %10s s   (%s files, %s lines on standard error)\n" \
    "msgextract, shared-chain store" "$sh" "$(median <"$work/ec.shared")" "$sharedFiles" \
    "$sharedLines"
  r5=$(ratio "$sh" "$es")
  printf "  %-34s %10s                  target <= 2.00  %s\n" "shared-chain / sound" "$r5" \
    "$(verdict "$r5 <= 2.0")"
fi

echo
echo "(f) one body of $(stat large largest) bytes in $(stat large blocks) blocks" \
  "($(awk '{ printf "%.1f", $6 / 1e6 }' "$work/stats.large") MB store); median of $rounds rounds;"
echo "    every round's output identical to the expected file"
printf "  %-34s %10s s  %10s s processor\n" "msgextract" "$fm" "$fcm" \
  "read-once floor" "$ff" "$fcf"
r6=$(ratio "$fm" "$ff")
printf "  %-34s %10s    %10s     target <= 1.15  %s\n" "msgextract / read-once floor" \
  "$r6" "$(ratio "$fcm" "$fcf")" "$(verdict "$r6 <= 1.15")"
if [ -n "$baseline" ]; then
  fb=$(median <"$work/f.baseline")
  printf "  %-34s %10s s  %10s s processor\n" "baseline ($(basename "$baseline"))" "$fb" \
    "$(median <"$work/fc.baseline")"
  printf "  %-34s %10s    %10s     (for information)\n" "baseline / read-once floor" \
    "$(ratio "$fb" "$ff")" "$(ratio "$(median <"$work/fc.baseline")" "$fcf")"
fi
rss=$(sort -n "$work/rss.large" | tail -1)
bound=$(( (16 * 1048576 + 32 * $(stat large entries)) / 1024 ))
printf "  %-34s %10s KiB  bound %s KiB  %s\n" "largest peak RSS of msgextract" "$rss" \
  "$bound" "$(verdict "$rss <= $bound")"
chains
echo
echo "Targets of this round, with their figures above:"
printf "  %-52s %8s  target %-7s %s\n" \
  "one body of 1 GiB / read-once floor (f)" "$r6" "<= 1.15" "$(verdict "$r6 <= 1.15")" \
  "100,000 messages / read-once floor (a)" "$r2" "<= 1.05" "$(verdict "$r2 <= 1.05")" \
  "100,000 messages / tar -xf (a)" "$r1" "<= 0.60" "$(verdict "$r1 <= 0.60")"
echo "  the page against the command (zip and mbox at 100,000, 20,000 messages):"
if [ -f "$here/bench/web.sh" ] && [ -e "$here/build/web/msgextract.html" ]; then
  bash "$here/bench/web.sh" --rounds "$rounds" 2>&1 | sed 's/^/    /'
else
  echo "    not measured: bench/web.sh and the web preset's page are needed" \
    "(cmake --workflow --preset web)"
fi
echo "  the test command from a fresh clone, with a second build running: target" \
  "<= 45 min; measured by timing .ci/run, not here"
echo
echo "machine load at the end: $(uptime)"
