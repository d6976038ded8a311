#!/usr/bin/env bash
# Runs the same cases through the Linux build of msgextract and the Windows
# build (msgextract.exe under Wine), each side in a fresh directory, and
# fails on any difference in the output files (names and bytes), standard
# output bytes or exit status. Standard-error lines must match too, except
# for the reason text of a system error, which comes from each system's own
# error descriptions.
#
#   bash tests/cross_check.sh [STORES]
#
# Configures and builds the native preset (for msgextract, mkstore and
# randomstore) and the windows preset, then runs the fixed cases and STORES
# random stores (default 300, seeds 1 to STORES), sound and damaged.
#
# Wine runs with WINEDEBUG=-all in a private prefix under the build folder.
# Where the 32-bit msgextract.exe cannot run at all (a kernel built without
# 32-bit support gives "Exec format error" for every 32-bit program, Wine's
# loader included), the check says so and runs the 64-bit build of the same
# Windows layer (preset windows64) under a 64-bit Wine instead; set
# MSGEXTRACT_CROSS_REQUIRE_WIN32=1 to fail there instead.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stores=${1:-300}
cd "$root" || exit 1

say() { printf 'cross_check: %s\n' "$*"; }
die() { say "$*" >&2; exit 1; }

# Runs a command with its output in a log, shown only when it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    die "failed: $*"
  fi
}

mkdir -p build
quietly build/cross_check_native.log cmake --preset default
quietly build/cross_check_native_build.log \
  cmake --build --preset default --target msgextract mkstore randomstore
quietly build/cross_check_windows.log cmake --preset windows
quietly build/cross_check_windows_build.log cmake --build --preset windows

linuxExe=$root/build/default/msgextract
mkstore=$root/build/default/mkstore
randomstore=$root/build/default/randomstore

export WINEDEBUG=-all
# No downloads of Wine's own .NET or HTML engines when a prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# The Windows side: an .exe, the Wine loader that runs it and its prefix.
# Answers whether that combination runs the command at all: with no
# argument it must print its usage line and end with status 2.
tryWindows() {
  windowsExe=$1
  export WINEPREFIX=$2
  shift 2
  wine=("$@")
  mkdir -p "$WINEPREFIX"
  "${wine[@]}" wineboot --init >"$WINEPREFIX.boot.log" 2>&1
  local out status
  out=$("${wine[@]}" "$windowsExe" 2>&1 >/dev/null)
  status=$?
  [[ $status == 2 && $out == "usage: msgextract STORE" ]] && return 0
  probeOutput="status $status: ${out:0:200}"
  return 1
}

if tryWindows "$root/build/windows/msgextract.exe" \
    "$root/build/windows/wineprefix" wine; then
  checked="32-bit msgextract.exe (preset windows)"
else
  say "the 32-bit msgextract.exe does not run under Wine here ($probeOutput)"
  if [[ ${MSGEXTRACT_CROSS_REQUIRE_WIN32:-0} == 1 ]]; then
    die "MSGEXTRACT_CROSS_REQUIRE_WIN32=1: not falling back to the 64-bit build"
  fi
  command -v x86_64-w64-mingw32-g++ >/dev/null && [[ -x /usr/lib/wine/wine64 ]] ||
    die "for the 64-bit fallback install g++-mingw-w64-x86-64 and wine64"
  say "checking the 64-bit build of the same Windows layer instead (preset windows64)"
  quietly build/cross_check_windows64.log cmake --preset windows64
  quietly build/cross_check_windows64_build.log cmake --build --preset windows64
  export WINELOADER=/usr/lib/wine/wine64
  tryWindows "$root/build/windows64/msgextract.exe" \
    "$root/build/windows64/wineprefix" /usr/lib/wine/wine64 ||
    die "the 64-bit msgextract.exe does not run under Wine either ($probeOutput)"
  checked="64-bit msgextract.exe (preset windows64), standing in for the 32-bit one"
fi
# One server for the whole check, so that a run under a file size limit
# never has to start one, which would inherit the limit and die of it.
# Debian's wineserver script adds -p0 (no persistence): call the server
# itself.
wineserver=
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32; do
  [[ -x $candidate ]] || continue
  # Ends the server the probe left behind; 126 means it cannot run here.
  "$candidate" -k >/dev/null 2>&1
  (($? == 126)) && continue
  "$candidate" -w >/dev/null 2>&1
  wineserver=$candidate
  break
done
[[ -n $wineserver ]] || die "no wineserver that runs on this machine"
"$wineserver" -p >/dev/null 2>&1 || die "$wineserver -p failed"
trap '"$wineserver" -k >/dev/null 2>&1' EXIT

work=$root/build/cross_check
rm -rf "$work"
mkdir -p "$work/stores" "$work/linux" "$work/windows" "$work/texts"
storePath=../../stores  # from a case's directory

cases=0
failures=0
retried=0
shown=0

# The reason of a system error is the system's own; everything else of a
# standard-error line has to match.
normalizeErrors() {
  sed -E -e 's/^(msgextract: cannot open .*): .*$/\1: REASON/' \
         -e 's/^(msgextract: [0-9]+\.txt): .*$/\1: REASON/' "$1"
}

# runSide SIDE NAME SETUP PRELUDE ARG...: runs one side of a case in a fresh
# directory; SETUP runs in that directory first, PRELUDE in the same shell
# just before the command (limits, closed descriptors).
runSide() {
  local side=$1 name=$2 setup=$3 prelude=$4
  shift 4
  local dir=$work/$side/$name
  mkdir -p "$dir"
  (cd "$dir" && eval "$setup") || die "setup of $name failed"
  local status=0
  if [[ $side == linux ]]; then
    (cd "$dir" && eval "$prelude" && exec "$linuxExe" "$@") \
      >"$dir.stdout" 2>"$dir.stderr" || status=$?
  else
    (cd "$dir" && eval "$prelude" && exec "${wine[@]}" "$windowsExe" "$@") \
      >"$dir.stdout" 2>"$dir.stderr" || status=$?
  fi
  echo "$status" >"$dir.status"
}

# compareSides NAME: prints what differs between the two sides of a case.
compareSides() {
  local l=$work/linux/$1 w=$work/windows/$1 report=""
  if ! cmp -s "$l.status" "$w.status"; then
    report+="  exit status: linux $(cat "$l.status"), windows $(cat "$w.status")"$'\n'
  fi
  if ! cmp -s "$l.stdout" "$w.stdout"; then
    report+="  standard output differs:"$'\n'
    report+="$(cmp "$l.stdout" "$w.stdout" 2>&1 | head -3 | sed 's/^/    /')"$'\n'
    report+="    linux:   $(od -An -c "$l.stdout" | head -2 | tr -s ' ')"$'\n'
    report+="    windows: $(od -An -c "$w.stdout" | head -2 | tr -s ' ')"$'\n'
  fi
  local files
  if ! files=$(diff -r "$l" "$w" 2>&1); then
    report+="  output files differ:"$'\n'"$(printf '%s\n' "$files" | head -8 | sed 's/^/    /')"$'\n'
  fi
  local errors
  if ! errors=$(diff <(normalizeErrors "$l.stderr") <(normalizeErrors "$w.stderr")); then
    report+="  standard error differs (< linux, > windows):"$'\n'
    report+="$(printf '%s\n' "$errors" | head -8 | sed 's/^/    /')"$'\n'
  fi
  printf '%s' "$report"
}

# runCase NAME DESCRIPTION SETUP PRELUDE ARG...
runCase() {
  local name=$1 description=$2 setup=$3 prelude=$4
  shift 4
  runSide linux "$name" "$setup" "$prelude" "$@"
  runSide windows "$name" "$setup" "$prelude" "$@"
  cases=$((cases + 1))

  local report
  report=$(compareSides "$name")
  if [[ -n $report ]]; then
    # On a busy machine Wine now and then fails to start a process at all;
    # a difference counts only when a second run of the .exe gives it again.
    rm -rf "$work/windows/$name" "$work/windows/$name".*
    runSide windows "$name" "$setup" "$prelude" "$@"
    report=$(compareSides "$name")
    [[ -n $report ]] || { retried=$((retried + 1)); say "$name: differed once, not again"; }
  fi
  if [[ -n $report ]]; then
    failures=$((failures + 1))
    if ((shown < 10)); then
      shown=$((shown + 1))
      printf 'DIFFERENT %s (%s)\n%s\n' "$name" "$description" "$report"
    fi
  fi
}

makeStore() {  # NAME: one of randomstore's fixed stores, or a seed
  "$randomstore" "$1" "$work/stores/$1.store" ||
    die "randomstore $1 failed"
}

# Message texts for mkstore: mail with LF lines, mail with CR LF lines, and
# one long text of short lines for the file size limit.
printf 'From: a@example.org\nSubject: lf\n\nline one\nline two\n' >"$work/texts/lf.txt"
printf 'From: b@example.org\r\nSubject: crlf\r\n\r\nbody\r\n' >"$work/texts/crlf.txt"
printf 'ctrl-z \032 and nul \000 inside\n' >"$work/texts/controls.txt"
: >"$work/texts/empty.txt"
for i in $(seq 1 700); do printf 'line %d of a long message\n' "$i"; done \
  >"$work/texts/long.txt"
for i in $(seq 1 200); do printf 'message %d\n' "$i" >"$work/texts/m$i.txt"; done

texts=$work/texts
"$mkstore" -b 7 "$work/stores/chains.store" "$texts/lf.txt" "$texts/crlf.txt" \
  "$texts/controls.txt" "$texts/empty.txt" "$texts/lf.txt" || die "mkstore failed"
"$mkstore" "$work/stores/long-first.store" "$texts/long.txt" "$texts/lf.txt" \
  "$texts/crlf.txt" || die "mkstore failed"
(cd "$texts" && "$mkstore" "$work/stores/200-slots.store" $(for i in $(seq 1 200); do echo "m$i.txt"; done)) ||
  die "mkstore failed"
: >"$work/stores/empty.store"
# Past what a 32-bit seek reaches, without taking the room: a sparse tail.
cp "$work/stores/chains.store" "$work/stores/over-2GiB.store"
truncate -s 2147483748 "$work/stores/over-2GiB.store"
for name in line-ends skipped-slots length-at-limit no-slots; do makeStore "$name" >/dev/null; done

say "checking $checked against $linuxExe"

runCase usage "no argument" : :
runCase extra-arguments "a second and third argument" : : \
  "$storePath/line-ends.store" second third
runCase missing-store "a store that does not exist" : : "$storePath/missing.store"
runCase store-is-directory "the store is a directory" : : "$storePath"
runCase wildcard-not-expanded "a store name with a wildcard" \
  "cp ../../stores/line-ends.store match1.store" : "match*.store"
runCase directory-3.txt "a directory named 3.txt in the way" "mkdir 3.txt" : \
  "$storePath/line-ends.store"
runCase longer-3.txt-replaced "an existing longer 3.txt, slot 3 extracted" \
  "printf '%0500d' 0 >3.txt" : "$storePath/line-ends.store"
runCase 3.txt-kept-when-skipped "an existing 3.txt, slot 3 skipped" \
  "printf 'keep me\n' >3.txt" : "$storePath/skipped-slots.store"
runCase line-ends "LF, CR LF, lone CR, 0x1A, 0x00, empty body, chain against its order" : : \
  "$storePath/line-ends.store"
runCase skipped-slots "offset 0, seen bodies, mark 508 first and later, repeated entries" : : \
  "$storePath/skipped-slots.store"
runCase length-at-limit "bodies as long as the store and one byte longer" : : \
  "$storePath/length-at-limit.store"
runCase store-over-2GiB "a sparse store of 2 GiB and more, read from its start" : : \
  "$storePath/over-2GiB.store"
runCase no-slots "an index whose first entry is zero" : : "$storePath/no-slots.store"
runCase empty-store "a store of 0 bytes" : : "$storePath/empty.store"
runCase mkstore-chains "mkstore bodies in 7-byte blocks laid out last first" : : \
  "$storePath/chains.store"
runCase 200-slots "200 slots: progress beyond one 512-byte block" : : \
  "$storePath/200-slots.store"
runCase file-size-limit "a 4 KiB file size limit: the first file cannot be written whole" \
  : "ulimit -f 4; trap '' XFSZ" "$storePath/long-first.store"
runCase stdout-closed "standard output closed" : "exec 1>&-" "$storePath/chains.store"

for seed in $(seq 1 "$stores"); do
  description=$("$randomstore" "$seed" "$work/stores/$seed.store") ||
    die "randomstore $seed failed"
  runCase "random-$seed" "$description" : : "$storePath/$seed.store"
done

if ((failures > shown)); then
  say "... and $((failures - shown)) more different cases"
fi
say "$cases cases ($stores random stores), $failures different ($retried differed once and not on a second run); checked $checked"
((failures == 0))
