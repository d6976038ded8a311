#!/usr/bin/env bash
# The 32-bit msgextract.exe's peak memory on one chain of many blocks: the
# rows of bench/run.sh's part (g), run through the .exe under Wine, where a
# 32-bit process runs out of room long before a 64-bit one does. Each row's
# output is checked against the expected files, and its peak resident memory
# is set beside the bound of one index entry (16 MiB + 32 B) twice: as the
# .exe's process has it, Wine's own libraries and heap included, and less
# what the same process holds for the five-message sample store, which is
# Wine's part and the run's fixed part.
#
#   bench/exe_memory.sh [--small]
#
# --small makes the 1 GiB bodies 64 MiB, for a quick look; bodies whose
# blocks lie in a random order are of 1 MiB either way. The peak is the
# kernel's high-water mark of the process's resident memory (VmHWM), read
# every 50 ms while it runs: growth in its last 50 ms could go unseen, a
# steady climb cannot. Where this kernel does not start 32-bit programs the
# .exe runs in the emulated guest (tests/guest/), slowly: about half an hour
# for all the rows. Needs the default and windows builds
# (cmake --build --preset default && cmake --build --preset windows).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
large=1073741824
# Blocks out of order cost the .exe a read of the store each, in each of the
# two walks: about a millisecond in the guest, where 16 MiB in 16-byte
# blocks would take most of an hour. What a walk keeps does not depend on
# the body's size, so a smaller body shows the same.
random=1048576
if [ "${1:-}" = --small ]; then large=67108864; shift; fi
[ $# -eq 0 ] || { echo "usage: $0 [--small]" >&2; exit 2; }
build=$here/build/default
exe=$here/build/windows/msgextract.exe
for need in "$build/genbench" "$build/benchcheck" "$exe"; do
  [ -e "$need" ] || { echo "$0: $need missing; build the default and windows presets first" >&2; exit 1; }
done
work=/dev/shm/msgextract-exe-memory.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/msgextract.exe"
cp "$here/examples/sample.store" "$work/sample.store"

# One row at a time, so that /dev/shm holds one large store (2.1 GB at
# most) and its output. Each row: the store, then the .exe in the guest or
# here, then its check.
way=$(bash "$here/tests/guest/way.sh")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset DISPLAY
# Runs ROW's store through the .exe in out/ and leaves "STATUS PEAK_KIB
# SECONDS" in ROW.result.
cat >"$work/measure.sh" <<'EOF'
cd "$(dirname "${BASH_SOURCE[0]}")"
row=$1
rm -rf out && mkdir out
began=$EPOCHREALTIME
(cd out && exec $wine ../msgextract.exe "../$row.store" >/dev/null 2>"../$row.stderr") &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
  for status in /proc/[0-9]*/status; do
    { read -r _ name; } 2>/dev/null <"$status" || continue
    [ "$name" = msgextract.exe ] || continue
    hwm=$(awk '$1 == "VmHWM:" { print $2 }' "$status" 2>/dev/null) || continue
    [ -z "$hwm" ] || [ "$hwm" -le "$peak" ] || peak=$hwm
  done
  sleep 0.05
done
status=0
wait "$pid" || status=$?
echo "$status $peak $(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" >"$row.result"
EOF
measure() {  # ROW
  case $way in
    guest)
      bash "$here/tests/guest/run.sh" "$work" "wine=/usr/lib/wine/wine bash measure.sh $1" ;;
    *)
      export WINEARCH=win32 WINEPREFIX=$here/build/windows/wineprefix-win32
      mkdir -p "$WINEPREFIX"
      wine=/usr/lib/wine/wine bash "$work/measure.sh" "$1" ;;
  esac
}

echo "msgextract.exe peak memory: $(date -u +%Y-%m-%dT%H:%M:%SZ), the .exe runs $([ "$way" = guest ] && echo "in the emulated guest" || echo "here"), under Wine"
bound=$(( (16 * 1048576 + 32) / 1024 ))
measure sample
set -- $(cat "$work/sample.result")
[ "$1" = 0 ] || { echo "$0: the .exe ended with status $1 on the sample store" >&2; exit 1; }
[ "$2" -gt 0 ] || { echo "$0: no process named msgextract.exe was seen" >&2; exit 1; }
fixed=$2
printf "  %-36s %13s %11s %13s %8s\n" "body" "peak RSS KiB" "less Wine's" "bound KiB" "wall s"
printf "  %-36s %13s %11s %13s %8s\n" "sample store (Wine's own part)" "$fixed" 0 "" "$3"
for what in "496 order" "48 order" "16 order" "496 random" "48 random" "16 random" packed; do
  set -- $what
  rm -f "$work/row.store" "$work/row.sums"
  if [ "$1" = packed ]; then
    "$build/genbench" packed $((256 * 1048576)) "$work/row.store" >/dev/null
    label="0 bytes, headers 8 bytes apart"
  else
    bytes=$large
    [ "$2" = order ] || bytes=$random
    "$build/genbench" chained "$bytes" "$1" "$2" "$work/row.store" "$work/row.sums" >/dev/null
    label="$((bytes >> 20)) MiB in $1-byte blocks, $([ "$2" = order ] && echo "in order" || echo "random order")"
  fi
  measure row
  set -- $(cat "$work/row.result")
  if [ "$1" != 0 ]; then
    echo "$0: the .exe ended with status $1 on $label: $(head -c 300 "$work/row.stderr")" >&2
    exit 1
  fi
  if [ -e "$work/row.sums" ]; then
    "$build/benchcheck" "$work/out" "$work/row.sums" ||
      { echo "$0: the .exe's output for $label differs from the expected files" >&2; exit 1; }
  fi
  ours=$(($2 - fixed))
  printf "  %-36s %13s %11s %13s %8s  %s\n" "$label" "$2" "$ours" "$bound" "$3" \
    "$([ "$ours" -le "$bound" ] && echo met || echo MISSED)"
  rm -rf "$work/out" "$work/row.store"
done
