#!/usr/bin/env bash
# Runs the same cases through the Linux build of msgextract and the Windows
# build (msgextract.exe under Wine), each side in a fresh directory, and
# fails on any difference in the output files (names and bytes), standard
# output bytes, exit status or standard-error lines. A reason text may
# differ only in the cases marked so, where each system words its own
# error; and where the systems keep different promises by design (a link in
# the way of an output file, which Windows leaves as it is), each side is
# held against an outcome of its own instead. Every case also checks that
# no run leaves its folder's lock behind, and the check as a whole that no
# store was changed. Where a case's outcome follows from the store alone,
# both sides are also held against the plain reading of the store that the
# fuzzer uses (expected_files), so that a fault in the extraction code both
# builds share fails the check too.
#
#   bash tests/cross_check.sh [STORES]
#
# Configures and builds the native preset (msgextract, mkstore, randomstore,
# sparsestore, genbench, expected_files) and the windows preset, makes the Windows .zip and checks
# it (tests/windows_package.sh), then runs the fixed cases and STORES random
# stores (seeds 1 to STORES; by default 300, or 40 where the .exe runs in
# the emulated guest, whose every start of Wine takes seconds, so that the
# whole check stays well inside CI's time), sound and damaged, with the .exe
# taken out of the .zip.
#
# --imap is checked against two Dovecots of the check's own on 127.0.0.1
# (tests/imap/cross_upload.py), started where the .exe runs, the guest's
# own loopback included: the sample store and one with a message of about
# 6 MiB go up from the Linux build into one folder and from the .exe into
# another, and the folders must hold the same bytes, flags and internal
# dates; the .exe's second run appends nothing; another authority's
# certificate and one for another host are refused on both. Needs
# dovecot-imapd and python3.
#
# Where the .exe runs:
# - here, under the 32-bit Wine, when this kernel starts a 32-bit program;
# - else in a guest (tests/guest/): an emulated x86_64 machine with Debian's
#   own kernel, which runs every case in one boot; MSGEXTRACT_CROSS_GUEST=1
#   takes this way even where the first would do;
# - else, as a last resort, the 64-bit build of the same Windows layer
#   (preset windows64) under the 64-bit Wine, unless
#   MSGEXTRACT_CROSS_REQUIRE_WIN32=1, which fails instead.
# All Windows runs of a check go through one script, run by one bash, so
# that one Wine server serves them all.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stores=${1:-}
cd "$root"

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

command -v dovecot >/dev/null && command -v python3 >/dev/null ||
  die "the --imap part needs dovecot and python3 (install dovecot-imapd and python3)"
mkdir -p build
# Where the .exe runs is known before anything is built. Where that is the
# guest, its preparation (minutes of emulation, most of it making Wine's
# prefix) goes on beside the builds and the Linux side of every case, in a
# session of its own so that it can be ended with the check.
way=$(bash tests/guest/way.sh)
guestJob=
if [[ $way == guest ]]; then
  if [[ ${MSGEXTRACT_CROSS_GUEST:-0} == 1 ]]; then
    say "MSGEXTRACT_CROSS_GUEST=1: running the .exe in the guest"
  else
    say "this kernel does not start 32-bit programs: running the .exe in the guest"
  fi
  guestStart=$SECONDS
  setsid -w bash tests/guest/prepare.sh >build/cross_check_guest.log 2>&1 </dev/null &
  guestJob=$!
  trap '[[ -z $guestJob ]] || kill -- -"$guestJob" 2>/dev/null || true' EXIT
fi
quietly build/cross_check_native.log cmake --preset default
quietly build/cross_check_native_build.log \
  cmake --build --preset default --target msgextract mkstore randomstore sparsestore genbench expected_files
quietly build/cross_check_windows.log cmake --preset windows
quietly build/cross_check_windows_build.log cmake --build --preset windows
# The .zip as `cmake --workflow --preset package-windows` makes it.
quietly build/cross_check_package.log cpack --preset package-windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
[[ -n $version ]] || die "no project version in build/default/CMakeCache.txt"

linuxExe=$root/build/default/msgextract
mkstore=$root/build/default/mkstore
randomstore=$root/build/default/randomstore
sparsestore=$root/build/default/sparsestore
expectedFiles=$root/build/default/expected_files

export WINEDEBUG=-all
# Wine reads the command line and file names in the locale's character set:
# UTF-8, as the Linux side takes them.
export LANG=C.UTF-8
# No downloads of Wine's own .NET or HTML engines when a prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

work=$root/build/cross_check
rm -rf "$work"
mkdir -p "$work/stores" "$work/linux" "$work/expected" "$work/texts" "$work/bin" \
  "$work/want"
bash tests/windows_package.sh "build/packages/msgextract-$version-win32.zip" \
  "$version" "$work/package" || die "the Windows package is not as it should be"
storePath=../../stores  # from a case's directory
# What the command says of a folder another run is writing, and the name of
# the file its lock is held on, which no run may leave behind.
folderBusy="another run is writing into it"
lockName=.msgextract.lock

# The Windows side of every case goes into one script, batch.sh, run from
# $work by whichever way the .exe runs: it sets each case up in
# windows/NAME, runs it and leaves NAME.stdout, NAME.stderr and NAME.status.
batch=$work/batch.sh
cat >"$batch" <<'EOF'
# Runs the .exe side of every case; $wine and $exe are set before.
cd "$(dirname "${BASH_SOURCE[0]}")"
rm -rf windows
mkdir windows
# probe: with no argument the .exe must print its usage line, status 2.
status=0
"${wine[@]}" "$exe" >windows/probe.stdout 2>windows/probe.stderr </dev/null || status=$?
echo "$status" >windows/probe.status
runOne() {  # NAME SETUP PRELUDE ARG...
  local name=$1 setup=$2 prelude=$3 status=0
  shift 3
  mkdir "windows/$name"
  if ! (cd "windows/$name" && eval "$setup") >"windows/$name.setup" 2>&1; then
    echo setup-failed >"windows/$name.status"
    return
  fi
  # Windows has no signal for a file over the size limit, only a write
  # that fails; Wine's own process must not be ended by SIGXFSZ for it.
  # The Linux side runs with the signal at its default.
  local began=$EPOCHREALTIME
  (cd "windows/$name" && eval "$prelude" && trap '' XFSZ && exec "${wine[@]}" "$exe" "$@") \
    >"windows/$name.stdout" 2>"windows/$name.stderr" </dev/null || status=$?
  echo "$status" >"windows/$name.status"
  echo "$began $EPOCHREALTIME" >"windows/$name.time"
}
# Two cases at a time: one run is mostly one thread, and the guest has two
# processors. The cases running are counted by asking for them: a count kept
# by hand goes wrong for good once a case ends while a command runs in the
# foreground (a terminal case), as bash then forgets the ended case, so that
# wait -n waits for the other one and every case after runs alone.
runCase() {
  runOne "$@" &
  while (($(jobs -rp | wc -l) >= 2)); do
    wait -n || true
  done
}
trap wait EXIT
# A run whose standard error is a terminal (script's), standard output
# dropped: what the terminal shows, without the CRs and the control
# sequences of Wine's console, goes to NAME.stderr. The terminal is wide,
# as Wine's console breaks a line at the terminal's width (80 columns when
# it has none), and the summary line is longer than that.
ttyOne() {  # NAME ARG...
  local name=$1 status=0
  shift
  mkdir "windows/$name"
  (cd "windows/$name" &&
   script -qec "stty cols 1000; $(printf '%q ' "${wine[@]}" "$exe" "$@") </dev/null >/dev/null" /dev/null) \
    >"windows/$name.tty" 2>&1 </dev/null || status=$?
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' -e 's/\r//g' \
    "windows/$name.tty" >"windows/$name.stderr"
  : >"windows/$name.stdout"
  echo "$status" >"windows/$name.status"
}
EOF

cases=()
declare -A caseDescription caseReasons caseExpected caseOutOfMemory caseWindowsExpected \
  caseMaildir caseMaildirTimes caseLockPlanted

# runCase NAME DESCRIPTION SETUP PRELUDE ARG...: runs the Linux side now, in
# linux/NAME after SETUP there (PRELUDE runs in the same shell just before
# the command: limits, closed descriptors), and adds the Windows side to the
# batch. With reasons=own in its environment, the reason texts of system
# errors are the systems' own and not compared; with expectedStore=STORE,
# both sides are also held against expected_files' reading of STORE
# (written into the folder expectedInto of the case's folder when that is
# set, for -d; with expectedSetup=SHELL, SHELL runs in the expected folder
# after, for what the case plants that must stay as it was); with
# expectedDir=DIR, against the outcome in DIR (and DIR.status, .stdout,
# .stderr) instead. With outOfMemory=DIR too, the 32-bit .exe is held
# against DIR's outcome instead of the Linux side's. With
# windowsExpected=SHELL, the two systems keep different promises here (a
# link in the way, which Windows leaves as it is): the sides are not held
# against each other, the Linux side is held against the expected outcome
# and the Windows side against a copy of it that SHELL changes (it runs in
# the copy), with windowsStatus and windowsStderr for its status and
# standard error. With wantStatus, wantStdout or wantStderr, both sides
# must end with that status, or write exactly that to standard output or
# standard error. The expected outcome is made before either side runs, so
# that what it copies of a store is the store as it was. With maildir=1, the
# output holds Maildirs, whose names in cur/ carry each side's process
# number, host name and flags' separator: the sides are compared after
# maildirNormal (below), and with maildirTimes="TIME..." each side's cur/
# folders must hold messages of exactly those times, in any order.
runCase() {
  local name=$1 description=$2 setup=$3 prelude=$4
  shift 4
  cases+=("$name")
  caseDescription[$name]=$description
  caseReasons[$name]=${reasons:-same}
  caseOutOfMemory[$name]=${outOfMemory:-}
  caseMaildir[$name]=${maildir:-}
  caseMaildirTimes[$name]=${maildirTimes:-}
  caseLockPlanted[$name]=${lockPlanted:-}
  [[ ! -v wantStatus ]] || echo "$wantStatus" >"$work/want/$name.status"
  [[ ! -v wantStdout ]] || printf '%s' "$wantStdout" >"$work/want/$name.stdout"
  [[ ! -v wantStderr ]] || printf '%s' "$wantStderr" >"$work/want/$name.stderr"
  local expected=$work/expected/$name
  if [[ -n ${expectedStore:-} ]]; then
    local into=$expected${expectedInto:+/$expectedInto}
    mkdir -p "$into"
    "$expectedFiles" "$work/stores/$expectedStore" "$storePath/$expectedStore" \
      "$into" ${expectedFormat:-} || die "expected_files $expectedStore failed"
    if [[ $into != "$expected" ]]; then
      local stream
      for stream in status stdout stderr; do mv "$into.$stream" "$expected.$stream"; done
    fi
    [[ -z ${expectedSetup:-} ]] || (cd "$expected" && eval "$expectedSetup") ||
      die "the expected outcome of $name could not be made"
    caseExpected[$name]=$expected
  fi
  [[ -z ${expectedDir:-} ]] || caseExpected[$name]=$expectedDir
  if [[ -n ${windowsExpected:-} ]]; then
    local windowsSide=$expected-windows
    cp -a "${caseExpected[$name]}" "$windowsSide"
    cp "${caseExpected[$name]}.stdout" "$windowsSide.stdout"
    echo "$windowsStatus" >"$windowsSide.status"
    printf '%s' "$windowsStderr" >"$windowsSide.stderr"
    (cd "$windowsSide" && eval "$windowsExpected") ||
      die "the expected Windows outcome of $name could not be made"
    caseWindowsExpected[$name]=$windowsSide
  fi
  local dir=$work/linux/$name
  mkdir "$dir"
  (cd "$dir" && eval "$setup") || die "setup of $name failed"
  local status=0
  (cd "$dir" && eval "$prelude" && exec "$linuxExe" "$@") \
    >"$dir.stdout" 2>"$dir.stderr" </dev/null || status=$?
  echo "$status" >"$dir.status"
  {
    printf 'runCase %q %q %q' "$name" "$setup" "$prelude"
    (($# == 0)) || printf ' %q' "$@"
    printf '\n'
  } >>"$batch"
}

# Two runs into the folder mail of the current folder: the first, on
# FIRST-STORE, holds the folder's lock while the lines it writes wait in a
# pipe that is read only once the second, on SECOND-STORE, has ended; the
# first line read says that the first run is past taking the lock. Leaves
# the second run's outcome in ../NAME.status, .stdout and .stderr, and the
# first's in ../NAME.first.status, .stdout and .stderr. COMMAND is the
# command as run on the side (the Linux binary, or Wine and the .exe).
busyRun() {  # NAME FIRST-STORE SECOND-STORE COMMAND...
  local name=$1 firstStore=$2 secondStore=$3 first line status=0
  shift 3
  exec {first}< <("$@" -d mail "$firstStore" 2>&1 >"../$name.first.stdout" </dev/null
                  echo "$?" >"../$name.first.status")
  IFS= read -r line <&"$first" || true
  (exec "$@" -d mail "$secondStore") >"../$name.stdout" 2>"../$name.stderr" </dev/null ||
    status=$?
  echo "$status" >"../$name.status"
  { printf '%s\n' "$line"; cat <&"$first"; } >"../$name.first.stderr"
  exec {first}<&-
}
declare -f busyRun >>"$batch"
cat >>"$batch" <<'EOF'
busyOne() {  # NAME FIRST-STORE SECOND-STORE
  mkdir "windows/$1"
  (cd "windows/$1" && busyRun "$@" "${wine[@]}" "$exe")
}
EOF

# busyCase NAME DESCRIPTION FIRST-STORE SECOND-STORE: busyRun on both sides;
# the second run is held against wantStatus and wantStderr like any case's,
# and the first run's outcome is compared between the sides too.
busyCase() {
  local name=$1 description=$2 firstStore=$3 secondStore=$4
  cases+=("$name")
  caseDescription[$name]=$description
  caseReasons[$name]=same
  caseOutOfMemory[$name]=
  [[ ! -v wantStatus ]] || echo "$wantStatus" >"$work/want/$name.status"
  [[ ! -v wantStderr ]] || printf '%s' "$wantStderr" >"$work/want/$name.stderr"
  mkdir "$work/linux/$name"
  (cd "$work/linux/$name" && busyRun "$name" "$firstStore" "$secondStore" "$linuxExe")
  printf 'busyOne %q %q %q\n' "$name" "$firstStore" "$secondStore" >>"$batch"
}

# The --imap part runs in the batch, where the .exe runs (in the guest its
# servers must be on the guest's own loopback), beside the other cases:
# tests/imap/cross_upload.py, leaving windows/imap.report (a line for each
# fault), imap.report.log (what each run said), imap.status and imap.time.
cat >>"$batch" <<'EOF'
imapOne() {  # SCRIPT LINUX STORE:KIND:DATES...
  local script=$1 linux=$2 status=0 began=$EPOCHREALTIME
  shift 2
  python3 "$script" . windows/imap.report "$linux" "${wine[*]}" "$exe" "$@" \
    >windows/imap.stdout 2>windows/imap.stderr </dev/null || status=$?
  echo "$status" >windows/imap.status
  echo "$began $EPOCHREALTIME" >windows/imap.time
}
imapCase() {
  imapOne "$@" &
  while (($(jobs -rp | wc -l) >= 2)); do
    wait -n || true
  done
}
EOF

# ttyCase NAME DESCRIPTION ARG...: the command with its standard error on a
# terminal, compared by what the terminal shows (ttyOne in the batch).
ttyCase() {
  local name=$1 description=$2
  shift 2
  cases+=("$name")
  caseDescription[$name]=$description
  caseReasons[$name]=same
  caseOutOfMemory[$name]=
  local dir=$work/linux/$name status=0
  mkdir "$dir"
  (cd "$dir" && script -qec "$(printf '%q ' "$linuxExe" "$@") </dev/null >/dev/null" /dev/null) \
    >"$dir.tty" 2>&1 </dev/null || status=$?
  sed -e 's/\r//g' "$dir.tty" >"$dir.stderr"
  : >"$dir.stdout"
  echo "$status" >"$dir.status"
  {
    printf 'ttyOne %q' "$name"
    printf ' %q' "$@"
    printf '\n'
  } >>"$batch"
}

# storeCase NAME DESCRIPTION STORE: the command on STORE in an empty
# directory, whose outcome follows from the store alone.
storeCase() {
  expectedStore=$3 runCase "$1" "$2" : : "$storePath/$3"
}

# formatCase NAME DESCRIPTION FORMAT STORE: the same with --eml or --mbox.
formatCase() {
  expectedFormat=$3 expectedStore=$4 runCase "$1" "$2" : : "$3" "$storePath/$4"
}

makeStore() {  # NAME: one of randomstore's fixed stores, or a seed
  "$randomstore" "$1" "$work/stores/$1.store" >/dev/null ||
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
# A store of more than 2 GiB read from its start, without taking the room:
# a sparse tail.
cp "$work/stores/chains.store" "$work/stores/over-2GiB.store" || die "cp failed"
truncate -s 2147483748 "$work/stores/over-2GiB.store" || die "truncate failed"
[[ $(stat -c %s "$work/stores/over-2GiB.store") == 2147483748 ]] ||
  die "over-2GiB.store is not 2147483748 bytes"
for name in line-ends skipped-slots length-at-limit no-slots huge-body huge-index; do
  makeStore "$name"
done
[[ $(stat -c %s "$work/stores/huge-body.store") -gt 1500000000 ]] ||
  die "huge-body.store is not over 1.5 GB"
[[ $(stat -c %s "$work/stores/huge-index.store") == 2098800717 ]] ||
  die "huge-index.store is not 2098800717 bytes"
# One body of 64 MiB in 4,194,304 blocks of 16 bytes, laid out in chain
# order: the walk that sizes a chain keeps the same few numbers however many
# blocks it has, and the .exe writes such a body as the Linux build does. A
# 1 GiB body in such blocks would take the emulated guest about ten minutes;
# bench/exe_memory.sh measures that one, and the .exe's memory on it.
"$root/build/default/genbench" chained $((64 << 20)) 16 order "$work/stores/many-blocks.store" \
  /dev/null >/dev/null || die "genbench chained failed"

# outcome DIR STATUS STDOUT STDERR: an outcome written by hand, with no files.
outcome() {
  mkdir "$1"
  echo "$2" >"$1.status"
  printf '%s' "$3" >"$1.stdout"
  printf '%s' "$4" >"$1.stderr"
}
# huge-index: its one record has no body, so the run writes no file; the
# 32-bit .exe cannot have the table for its 168,300,000 entries.
outcome "$work/expected/huge-index" 0 $'0%\r' ""
outcome "$work/expected/huge-index-32bit" 1 "" \
  "msgextract: $storePath/huge-index.store: out of memory"$'\n'

# Records, blocks and an index between 2 GiB and 4 GiB and past 4 GiB, as
# sparse files.
for name in past-2GiB header-across-2GiB past-4GiB; do
  "$sparsestore" "$name" "$work/stores/$name.store" >/dev/null || die "sparsestore $name failed"
done
# A store of 3,060 entries whose records all lie past its end: a run writes
# no file and 300 KB of lines, so that one whose standard error is a pipe
# nobody reads waits there, holding its folder's lock (busyCase). Each page
# of the index is 24 bytes and 51 entries of an offset and 8 bytes; a page
# of zeros ends it.
perl -e 'my $s = ("\0" x 48) . pack("V", 52);
         for my $page (0 .. 59) {
           $s .= "\0" x 24;
           $s .= pack("V", 0xF00000 + ($page * 51 + $_) * 29) . ("\0" x 8) for 0 .. 50;
         }
         print $s . ("\0" x 636);' >"$work/stores/past-end.store" || die "making past-end.store failed"
# Names beyond any one code page: Cyrillic, CJK, and Greek with a character
# beyond 16 bits (a surrogate pair in UTF-16); a sound store, one whose index
# runs past its end (its name in a line), one too short to hold an index.
cp "$work/stores/line-ends.store" "$work/stores/почта.store" || die "cp failed"
"$randomstore" 40 "$work/stores/邮件.store" >/dev/null || die "randomstore 40 failed"
cp "$work/stores/empty.store" "$work/stores/Ωμέγα-📧.store" || die "cp failed"
# For --maildir, whose files are named and dated by each message's date: the
# sample store as it ships, and mail with CR LF lines, one message dated by
# its topmost Received: (another Received: and a Date: below it), one by its
# Date: alone, and two with no date, which take the store's modification
# time, set here. The Windows side reads these very files (the stores folder
# is shared with it, not copied), so both sides see the same time; the copy
# of the sample store keeps its own.
cp -p "$root/examples/sample.store" "$work/stores/sample.store" || die "cp failed"
printf 'Received: from a.example.org by b.example.org; Tue, 3 Nov 2026 09:15:00 +0100\r\nReceived: from c.example.org by a.example.org; Mon, 2 Nov 2026 08:00:00 +0000\r\nDate: Sun, 1 Nov 2026 12:00:00 +0000\r\nFrom: c@example.org\r\nSubject: received\r\n\r\nfirst line\r\nsecond line\r\n' \
  >"$work/texts/received-crlf.txt"
printf 'Date: Wed, 4 Nov 2026 18:30:05 -0500\r\nFrom: d@example.org\r\nSubject: date\r\n\r\na lone\rCR\r\nlast line\r\n' \
  >"$work/texts/date-crlf.txt"
"$mkstore" "$work/stores/maildir-lines.store" "$texts/received-crlf.txt" "$texts/date-crlf.txt" \
  "$texts/crlf.txt" "$texts/lf.txt" || die "mkstore failed"
# For --imap: a message of about 6 MiB, many TLS records long (Schannel
# cuts what the .exe sends into records of its own size, and the server's
# answers come in records of any size), and a small one after it, with a
# lone CR.
perl -e 'print "Date: Thu, 5 Nov 2026 10:00:00 +0000\r\nFrom: e\@example.org\r\nSubject: big\r\n\r\n";
         printf "line %06d of a message of several MiB, in many TLS records\r\n", $_ for 1 .. 100000;' \
  >"$texts/big.txt" || die "making big.txt failed"
"$mkstore" "$work/stores/big-message.store" "$texts/big.txt" "$texts/date-crlf.txt" ||
  die "mkstore failed"
touch -d @1234567890 "$work/stores/maildir-lines.store" || die "touch failed"

# How the .exe runs (way, chosen at the start): sets wine (the loader, as
# words), exe and checked.
[[ $way != none ]] ||
  say "this kernel does not start 32-bit programs, and there is no guest (install qemu-system-x86 and busybox-static)"
# Each random store is one more start of Wine; in the emulated guest that
# costs seconds of the machine's processors, so it gets a smaller sample.
if [[ -z $stores ]]; then
  if [[ $way == guest ]]; then stores=40; else stores=300; fi
fi
if [[ $way == none && ${MSGEXTRACT_CROSS_REQUIRE_WIN32:-0} == 1 ]]; then
  die "MSGEXTRACT_CROSS_REQUIRE_WIN32=1: not falling back to the 64-bit build"
fi

# Answers whether the batch's probe found the .exe running.
probeRan() {
  [[ -f $work/windows/probe.status && $(cat "$work/windows/probe.status") == 2 &&
     $(cat "$work/windows/probe.stderr") == "usage: msgextract [-f] [-v] [-d DIR] [--eml | --mbox | --maildir] [--deleted] STORE... (msgextract --help says more)" ]]
}
probeSays() {
  printf 'status %s: %s' "$(cat "$work/windows/probe.status" 2>/dev/null || echo none)" \
    "$(head -c 300 "$work/windows/probe.stderr" 2>/dev/null)"
}

# One persistent server for all runs here, so that a run under a file size
# limit never has to start one, which would inherit the limit and die of
# it. Debian's wineserver script adds -p0 (no persistence): call the server
# itself.
startServer() {  # SERVER
  "$1" -k >/dev/null 2>&1 || true
  "$1" -w >/dev/null 2>&1 || true
  "$1" -p >/dev/null 2>&1 || die "$1 -p failed"
  trap '"'"$1"'" -k >/dev/null 2>&1 || true' EXIT
}

# The Linux side of every case, and the batch of Windows sides, are set up
# below; the cases themselves come first so that the batch runs once.
defineCases() {
  # The long cases first: the batch runs two at a time, so the other
  # cases run beside them rather than after them.
  # --imap: the sample store by imaps:// to the address 127.0.0.1 (its
  # messages' dates those of maildir-sample below), the 6 MiB message and
  # another by STARTTLS to the name localhost (5 Nov 2026 10:00:00 UTC and
  # 4 Nov 2026 23:30:05 UTC).
  printf 'imapCase %q %q %q %q\n' "$root/tests/imap/cross_upload.py" "$linuxExe" \
    "stores/sample.store:imaps-address:857376842,857385655,857750400,858063751,858180000" \
    "stores/big-message.store:starttls-name:1793872800,1793835005" >>"$batch"
  # A body of 1.6 GB goes to its file in pieces: the 32-bit .exe writes it
  # as the Linux build does.
  storeCase huge-body "a body of 1.6 GB in slot 1, more than a 32-bit process can hold" \
    huge-body.store
  storeCase many-blocks "a body of 64 MiB in 4,194,304 blocks of 16 bytes" many-blocks.store
  # What must be held whole is the message table: 1.35 GB for this index,
  # and 1 GiB for its set of entry offsets. The Linux build has them; the
  # .exe says it has not, writes nothing and ends with status 1, and that
  # is the only difference allowed.
  expectedDir=$work/expected/huge-index outOfMemory=$work/expected/huge-index-32bit \
    runCase huge-index "168,300,000 index entries, a table beyond a 32-bit process" : : \
    "$storePath/huge-index.store"
  runCase usage "no argument" : :
  local notRead=": not read: one store per run without -d (see msgextract --help)"$'\n'
  local see=" (see msgextract --help)"$'\n'
  # Without -d one store is read; the others are named, and status 1 says
  # that not all was done.
  wantStatus=1 wantStderr="msgextract: second$notRead""msgextract: third$notRead" \
    runCase extra-arguments "a second and third argument" : : \
    "$storePath/line-ends.store" second third
  # Options come before the stores: one after a store is a usage error.
  wantStatus=2 wantStderr="msgextract: --help: options go before the stores$see" \
    runCase help-after-store "--help after the store, a usage error" : : \
    "$storePath/line-ends.store" --help
  wantStatus=2 wantStderr="msgextract: -d: options go before the stores$see" \
    runCase directory-after-store "-d after the store, a usage error" : : \
    "$storePath/line-ends.store" -d mail
  wantStatus=0 wantStderr="" runCase help "--help" : : --help
  wantStatus=0 wantStderr="" runCase short-help "-h" : : -h
  wantStatus=0 wantStdout="msgextract $version"$'\nLicence: MIT\n' wantStderr="" \
    runCase version "--version" : : --version
  wantStatus=0 wantStdout="msgextract $version"$'\nLicence: MIT\n' wantStderr="" \
    runCase short-version "-V" : : -V
  wantStatus=2 wantStderr="msgextract: -x: unknown option$see" \
    runCase unknown-option "an unknown option" : : -x "$storePath/line-ends.store"
  wantStatus=2 wantStderr="msgextract: -d: needs a folder: -d DIR$see" \
    runCase directory-without-folder "-d without its folder" : : -d
  wantStatus=0 wantStderr="" runCase store-named-help "a store named --help, given as ./--help" \
    "cp ../../stores/line-ends.store ./--help" : ./--help
  wantStatus=0 wantStderr="" runCase store-after-dashes "a store named --help, after --" \
    "cp ../../stores/line-ends.store ./--help" : -- --help
  # -d: folders made with their parents, one per store when there are
  # several, in any script's characters.
  wantStatus=0 wantStderr="" runCase directory "-d a folder and its parents, made" : : \
    -d out/a/b "$storePath/line-ends.store"
  wantStatus=0 wantStderr="" runCase directory-joined "--directory=DIR" : : \
    --directory=out "$storePath/chains.store"
  wantStatus=0 wantStderr="" runCase several-stores "-d DIR and three stores, a folder each" : : \
    -d mail "$storePath/line-ends.store" "$storePath/chains.store" "$storePath/почта.store"
  # Stores of one name get a folder each, none over another: Windows takes
  # Inbox and inbox for one folder.
  wantStatus=0 wantStderr="" runCase stores-of-one-name "-d DIR and stores of one name, a folder each" \
    "mkdir a b && cp '$storePath/line-ends.store' a/Inbox.store && cp '$storePath/chains.store' b/inbox.store" : \
    -d mail a/Inbox.store b/inbox.store
  wantStatus=0 wantStderr="" runCase cyrillic-directory "-d a folder named in Cyrillic and CJK" : : \
    -d "папка/邮件" "$storePath/line-ends.store"
  # An earlier run's files are not written over without -f.
  wantStatus=2 wantStderr="msgextract: $storePath/line-ends.store: mail holds the files of an earlier run (3.txt, ...); not written over without -f"$'\n' \
    runCase earlier-run "-d into a folder an earlier run wrote" \
    "mkdir mail && printf 'keep me\n' >mail/3.txt" : -d mail "$storePath/line-ends.store"
  wantStatus=0 wantStderr="" runCase earlier-run-forced "-f -d into a folder an earlier run wrote" \
    "mkdir mail && printf 'old\n' >mail/3.txt && printf 'keep me\n' >mail/99.txt" : \
    -f -d mail "$storePath/line-ends.store"
  wantStatus=2 runCase folder-in-the-way "-d DIR where a file stands" "printf x >mail" : \
    -d mail/inbox "$storePath/line-ends.store"
  # A link in the way of an output file, in a folder given with -f -d:
  # POSIX removes the name and writes the file anew; Windows leaves a link
  # as it is, says so in one line, and writes nothing through it. On both,
  # the file outside the folder that the link leads to stays as it was.
  # Wine shows a Unix symbolic link as the file it leads to (a reparse
  # point on Windows itself), and the .exe must tell it all the same.
  local keep="printf 'keep me\n' >outside" link linkName linkDescription plant leftAs
  for link in \
      "hard-link-3.txt|a hard link at 3.txt to a file outside the folder|ln outside out/3.txt|printf 'keep me\n' >out/3.txt" \
      "symbolic-link-3.txt|a symbolic link at 3.txt to a file outside the folder|ln -s ../outside out/3.txt|rm out/3.txt && ln -s ../outside out/3.txt" \
      "dangling-link-3.txt|a symbolic link at 3.txt that leads nowhere|ln -s ../nowhere out/3.txt|rm out/3.txt && ln -s ../nowhere out/3.txt"; do
    IFS='|' read -r linkName linkDescription plant leftAs <<<"$link"
    expectedStore=line-ends.store expectedInto=out expectedSetup=$keep windowsExpected=$leftAs \
      windowsStatus=1 \
      windowsStderr="msgextract: $storePath/line-ends.store: message 3 (out/3.txt): a link is in the way; left as it is"$'\n' \
      runCase "$linkName" "$linkDescription" "mkdir out && $keep && $plant" : \
      -f -d out "$storePath/line-ends.store"
  done
  expectedFormat=--mbox expectedStore=chains.store expectedInto=out expectedSetup=$keep \
    windowsExpected="printf 'keep me\n' >out/chains.mbox" windowsStatus=1 \
    windowsStderr="msgextract: $storePath/chains.store: cannot write out/chains.mbox: a link is in the way; left as it is"$'\n' \
    runCase hard-link-mbox "--mbox: a hard link at the mbox's name to a file outside the folder" \
    "mkdir out && $keep && ln outside out/chains.mbox" : --mbox -f -d out "$storePath/chains.store"
  # The store itself at a name the run would write, under that name, a
  # second one or a link to it: refused before anything is written, and the
  # store stays as it was (the expected folder holds a copy made before).
  local theStore inTheWay whatName whatDescription whatPlant whatArguments whatStore
  for theStore in \
      "store-named-1.txt|the store is named 1.txt|cp ../../stores/line-ends.store 1.txt|1.txt|1.txt|1.txt" \
      "store-named-inbox.mbox|--mbox: the store is named inbox.mbox|cp ../../stores/line-ends.store inbox.mbox|--mbox inbox.mbox|inbox.mbox|inbox.mbox" \
      "store-hard-link-3.txt|a second name of the store at 3.txt|ln ../../stores/line-ends.store 3.txt|$storePath/line-ends.store|3.txt|$storePath/line-ends.store" \
      "store-symbolic-link-3.txt|a symbolic link to the store at 3.txt|ln -s ../../stores/line-ends.store 3.txt|$storePath/line-ends.store|3.txt|$storePath/line-ends.store"; do
    IFS='|' read -r whatName whatDescription whatPlant whatArguments inTheWay whatStore <<<"$theStore"
    outcome "$work/expected/$whatName" 2 "" \
      "msgextract: $whatStore: $inTheWay in the current folder is the store being read; not written over"$'\n'
    (cd "$work/expected/$whatName" && eval "${whatPlant/#ln ..\/..\/stores/cp ../../stores}") ||
      die "the expected outcome of $whatName could not be made"
    expectedDir=$work/expected/$whatName runCase "$whatName" "$whatDescription" "$whatPlant" : \
      $whatArguments
  done
  # One run writes a folder at a time: a second one, while the first holds
  # the folder's lock, refuses it and writes nothing; the first goes on to
  # its end. A file of the lock's name that no run holds is someone's, and
  # stays: Linux locks the folder itself and writes as usual; the .exe,
  # whose lock is that file made new, is refused by it and writes nothing.
  wantStatus=2 wantStderr="msgextract: $storePath/line-ends.store: cannot write into mail: $folderBusy"$'\n' \
    busyCase folder-busy "a second run into a folder that a first run is writing" \
    "$storePath/past-end.store" "$storePath/line-ends.store"
  expectedStore=line-ends.store expectedInto=mail expectedSetup="printf 'old\n' >mail/$lockName" \
    windowsExpected="find mail -mindepth 1 ! -name $lockName -delete && : >../planted-lock-windows.stdout" \
    windowsStatus=2 \
    windowsStderr="msgextract: $storePath/line-ends.store: cannot write into mail: $folderBusy"$'\n' \
    lockPlanted=1 runCase planted-lock "-d into a folder with a file of the lock's name that no run holds" \
    "mkdir mail && printf 'old\n' >mail/$lockName" : -d mail "$storePath/line-ends.store"
  # The summary, asked for with -v: its counts are the same on both.
  runCase verbose "-v: the summary line" : : -v "$storePath/skipped-slots.store"
  runCase verbose-several "-v -d: a summary per store, one store missing" : : \
    -v -d mail "$storePath/line-ends.store" "$storePath/missing.store" "$storePath/200-slots.store"
  # A text file is no store: status 2.
  wantStatus=2 runCase not-a-store "a text file given as the store" \
    "printf 'Dear Ann,\nthis is a letter, not a store of messages at all.\nIts bytes 48 to 51 name an index far past its end.\n' >letter.txt" : \
    letter.txt
  runCase missing-store "a store that does not exist" : : "$storePath/missing.store"
  runCase store-is-directory "the store is a directory" : : "$storePath"
  # Windows refuses a wildcard in a file name: its reason is its own.
  reasons=own runCase wildcard-not-expanded "a store name with a wildcard" \
    "cp ../../stores/line-ends.store match1.store" : "match*.store"
  runCase directory-3.txt "a directory named 3.txt in the way" "mkdir 3.txt" : \
    "$storePath/line-ends.store"
  runCase longer-3.txt-replaced "an existing longer 3.txt, slot 3 extracted" \
    "printf '%0500d' 0 >3.txt" : "$storePath/line-ends.store"
  runCase 3.txt-kept-when-skipped "an existing 3.txt, slot 3 skipped" \
    "printf 'keep me\n' >3.txt" : "$storePath/skipped-slots.store"
  storeCase line-ends "LF, CR LF, lone CR, 0x1A, 0x00, empty body, chain against its order" \
    line-ends.store
  storeCase skipped-slots "offset 0, seen bodies, mark 508 first and later, repeated entries" \
    skipped-slots.store
  storeCase length-at-limit "bodies as long as the store and one byte longer" \
    length-at-limit.store
  runCase store-over-2GiB "a sparse store of 2 GiB and more, read from its start" : : \
    "$storePath/over-2GiB.store"
  # Every byte below 4 GiB, and on past it: no 2 GiB limit on either side.
  runCase past-2GiB "records and blocks between 2 GiB and 4 GiB, data past the end" : : \
    "$storePath/past-2GiB.store"
  runCase header-across-2GiB "a block header across 2 GiB" : : \
    "$storePath/header-across-2GiB.store"
  runCase past-4GiB "a store of 4 GiB and more, its index high, a header across 4 GiB" : : \
    "$storePath/past-4GiB.store"
  storeCase cyrillic-name "a store with a Cyrillic name" "почта.store"
  storeCase cjk-name "a store with a CJK name, its index running past its end" "邮件.store"
  storeCase greek-emoji-name "a store too short, named in Greek and a character past 16 bits" \
    "Ωμέγα-📧.store"
  runCase missing-cyrillic-name "a missing store with a Cyrillic name" : : \
    "$storePath/нет-такого.store"
  runCase cjk-directory "the store is a directory with a CJK name" "mkdir 目录" : "目录"
  # On a terminal the line shows the name's characters, not the bytes of
  # some code page.
  ttyCase terminal-cyrillic-name "a missing Cyrillic name, standard error on a terminal" \
    "$storePath/нет-такого.store"
  # On a terminal each store ends with its summary line.
  ttyCase terminal-summary "the summary on a terminal, into a Cyrillic folder" \
    -d "почта" "$storePath/skipped-slots.store"
  ttyCase terminal-latin-name "a missing name with an accent, standard error on a terminal" \
    "$storePath/café.store"
  # The other two formats: canonical line ends, and one mbox per store.
  local format
  for format in eml mbox; do
    formatCase "line-ends-$format" "--$format: LF, CR LF, lone CR, empty body" \
      "--$format" line-ends.store
    formatCase "mkstore-chains-$format" "--$format: mail with LF and CR LF lines in 7-byte blocks" \
      "--$format" chains.store
    formatCase "skipped-slots-$format" "--$format: skipped slots leave no message" \
      "--$format" skipped-slots.store
    formatCase "cjk-name-$format" "--$format: a CJK name, its index running past its end" \
      "--$format" "邮件.store"
    formatCase "empty-store-$format" "--$format: a store of 0 bytes" "--$format" empty.store
  done
  wantStatus=2 wantStdout="" \
    wantStderr="msgextract: --mbox: --eml and --mbox cannot be used together (see msgextract --help)"$'\n' \
    runCase both-formats "--eml and --mbox together" : : --eml --mbox "$storePath/chains.store"
  # --maildir: the messages' times are those of their headers (the sample
  # store's Date: lines), else the store's (maildir-lines.store's two
  # messages without a date); see maildirNormal for what each side's
  # Maildir is held to.
  wantStatus=0 wantStderr="" maildir=1 \
    maildirTimes="857376842 857385655 857750400 858063751 858180000" \
    runCase maildir-sample "--maildir: the sample store" : : --maildir "$storePath/sample.store"
  # 1793693700 is 3 Nov 2026 08:15:00 UTC (the topmost Received:),
  # 1793835005 is 4 Nov 2026 23:30:05 UTC (the Date:), 1234567890 the
  # store's modification time.
  wantStatus=0 wantStderr="" maildir=1 \
    maildirTimes="1793693700 1793835005 1234567890 1234567890" \
    runCase maildir-lines "--maildir: CR LF lines; dated by Received:, by Date: and by the store" \
    : : --maildir "$storePath/maildir-lines.store"
  # --deleted: skipped-slots.store's slot 3 is marked deleted; it goes to an
  # output of its own beside the others, in each format. None of the
  # store's messages has a date: in the Maildirs all four take the store's
  # time.
  wantStatus=0 wantStderr="" runCase deleted-txt "--deleted: deleted/3.txt beside the others" \
    : : --deleted "$storePath/skipped-slots.store"
  for format in eml mbox; do
    wantStatus=0 wantStderr="" runCase "deleted-$format" \
      "--$format --deleted: the deleted message in an output of its own" \
      : : "--$format" --deleted "$storePath/skipped-slots.store"
  done
  local skippedTime
  skippedTime=$(stat -c %Y "$work/stores/skipped-slots.store")
  wantStatus=0 wantStderr="" maildir=1 \
    maildirTimes="$skippedTime $skippedTime $skippedTime $skippedTime" \
    runCase deleted-maildir "--maildir --deleted: the Maildir skipped-slots.deleted beside the other" \
    : : --maildir --deleted "$storePath/skipped-slots.store"
  # The mbox is written under a temporary name of the run's own (its
  # process number in it): one left by a run that was stopped, or another
  # run's, is not touched.
  local parts="printf 'stopped\n' >chains.mbox.part && printf 'another run\n' >chains.mbox.12345.part"
  expectedFormat=--mbox expectedStore=chains.store expectedSetup=$parts \
    runCase mbox-parts-left "--mbox: an old temporary name and another run's left as they are" \
    "$parts" : --mbox "$storePath/chains.store"
  runCase mbox-replaced "--mbox: an existing mbox of that name is replaced" \
    "printf 'old\n' >chains.mbox" : --mbox "$storePath/chains.store"
  storeCase no-slots "an index whose first entry is zero" no-slots.store
  storeCase empty-store "a store of 0 bytes" empty.store
  storeCase mkstore-chains "mkstore bodies in 7-byte blocks laid out last first" chains.store
  storeCase 200-slots "200 slots: progress beyond one 512-byte block" 200-slots.store
  # The system says why the write failed in its own words.
  reasons=own runCase file-size-limit "a 4 KiB file size limit: the first file cannot be written whole" \
    : "ulimit -f 4" "$storePath/long-first.store"
  runCase stdout-closed "standard output closed" : "exec 1>&-" "$storePath/chains.store"
  local seed description
  for seed in $(seq 1 "$stores"); do
    description=$("$randomstore" "$seed" "$work/stores/$seed.store") ||
      die "randomstore $seed failed"
    storeCase "random-$seed" "$description" "$seed.store"
    # Every tenth store in the other two formats as well.
    if ((seed % 10 == 0)); then
      formatCase "random-$seed-eml" "--eml: $description" --eml "$seed.store"
      formatCase "random-$seed-mbox" "--mbox: $description" --mbox "$seed.store"
    fi
  done
}
# The stores are only read, whatever stands in the way of a run: their
# sums now, before any case runs, are held against their sums after all.
storeSums() {
  (cd "$work/stores" && find . -maxdepth 1 -type f -size -100M -print0 | sort -z |
     xargs -0 sha256sum)
}
sumsBefore=$(storeSums)
defineCases

runBatch() {  # WAY
  rm -rf "$work/windows"
  local start=$SECONDS status=0
  case $1 in
    here | stand-in)
      (export wine exe; bash -c 'wine=($wine); source "$0"' "$batch") || status=$?
      ;;
    guest)
      bash tests/guest/run.sh "$work" \
        "wine=$wine exe=$(printf '%q' "$exe") bash -c 'wine=(\$wine); source \"\$0\"' batch.sh" ||
        status=$?
      ;;
  esac
  batchSeconds=$((SECONDS - start))
  ((status == 0)) || say "the Windows batch ended with status $status"
}

# The .exe a user unpacks from the .zip, not the one the build left.
cp "$work/package/msgextract.exe" "$work/bin/msgextract.exe"
exe=$work/bin/msgextract.exe
checked=
# After a batch of the 32-bit .exe: whether it ran at all, said with WHERE.
# Otherwise the 64-bit stand-in is next, unless the 32-bit one is required.
take32bit() {  # WHERE
  if probeRan; then
    checked="32-bit msgextract.exe (preset windows) under $1"
    return
  fi
  say "the 32-bit msgextract.exe does not run under $1 ($(probeSays))"
  [[ ${MSGEXTRACT_CROSS_REQUIRE_WIN32:-0} != 1 ]] ||
    die "MSGEXTRACT_CROSS_REQUIRE_WIN32=1: not falling back to the 64-bit build"
  way=none
}
if [[ $way == here ]]; then
  export WINEARCH=win32
  export WINEPREFIX=$root/build/windows/wineprefix-win32
  mkdir -p "$WINEPREFIX"
  wine >"$WINEPREFIX.boot.log" 2>&1 wineboot --init || true
  startServer /usr/lib/wine/wineserver32
  wine=/usr/lib/wine/wine
  runBatch here
  take32bit "this machine's Wine"
elif [[ $way == guest ]]; then
  start=$SECONDS
  if ! wait "$guestJob"; then
    guestJob=
    cat build/cross_check_guest.log >&2
    die "preparing the guest failed"
  fi
  guestJob=
  say "guest ready $((SECONDS - guestStart)) s after the check began (waited $((SECONDS - start)) s for it here)"
  wine=/usr/lib/wine/wine
  runBatch guest
  take32bit "Wine in the guest"
fi
if [[ $way == none ]]; then
  command -v x86_64-w64-mingw32-g++ >/dev/null && [[ -x /usr/lib/wine/wine64 ]] ||
    die "for the 64-bit fallback install g++-mingw-w64-x86-64 and wine64"
  say "checking the 64-bit build of the same Windows layer instead (preset windows64)"
  quietly build/cross_check_windows64.log cmake --preset windows64
  quietly build/cross_check_windows64_build.log cmake --build --preset windows64
  cp "$root/build/windows64/msgextract.exe" "$exe"
  export WINELOADER=/usr/lib/wine/wine64
  export WINEPREFIX=$root/build/windows64/wineprefix
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >"$WINEPREFIX.boot.log" 2>&1 || true
  startServer /usr/lib/wine/wineserver64
  wine=/usr/lib/wine/wine64
  runBatch stand-in
  probeRan || die "the 64-bit msgextract.exe does not run under Wine either ($(probeSays))"
  checked="64-bit msgextract.exe (preset windows64), standing in for the 32-bit one"
fi

# Standard-error lines with the reason of each system error blanked, for
# the cases where each system words its own.
blankReasons() {
  sed -E -e 's/^(msgextract: cannot open .*): .*$/\1: REASON/' \
         -e 's/^(msgextract: .*: message [0-9]+ \([^)]*\)): .*$/\1: REASON/' "$1"
}

# differences A B HOW: what differs between two outcomes (A and B are
# paths without .status/.stdout/.stderr; A is the one held as right).
differences() {
  local a=$1 b=$2 how=$3 report=""
  if ! cmp -s "$a.status" "$b.status"; then
    report+="  exit status: $(cat "$a.status"), not $(cat "$b.status")"$'\n'
  fi
  if ! cmp -s "$a.stdout" "$b.stdout"; then
    report+="  standard output differs:"$'\n'
    report+="$(cmp "$a.stdout" "$b.stdout" 2>&1 | head -3 | sed 's/^/    /')"$'\n'
    report+="    first:  $(od -An -c "$a.stdout" | head -2 | tr -s ' ')"$'\n'
    report+="    second: $(od -An -c "$b.stdout" | head -2 | tr -s ' ')"$'\n'
  fi
  # A link is compared as a link: where it leads, not what it leads to.
  local files
  if ! files=$(diff -r --no-dereference "$a" "$b" 2>&1); then
    report+="  output files differ:"$'\n'"$(printf '%s\n' "$files" | head -8 | cut -c1-200 | sed 's/^/    /')"$'\n'
  fi
  local same=1
  case $how in
    exact) cmp -s "$a.stderr" "$b.stderr" || same=0 ;;
    own) cmp -s <(blankReasons "$a.stderr") <(blankReasons "$b.stderr") || same=0 ;;
    reference) cmp -s "$a.stderr" "$b.stderr" || same=0 ;;
  esac
  if ((same == 0)); then
    report+="  standard error differs (< first, > second):"$'\n'
    report+="$(diff "$a.stderr" "$b.stderr" | head -8 | cut -c1-200 | sed 's/^/    /')"$'\n'
  fi
  printf '%s' "$report"
}

# A Windows side that did not end as the command ends (0, 1, 2 or 255, with
# only its own lines on standard error) was not started, or crashed, under
# Wine: a crash shows as status 5.
wineFailure() {  # NAME
  local w=$work/windows/$1 status
  [[ -f $w.status ]] || { echo "  Wine never ran it (no status)"; return; }
  status=$(cat "$w.status")
  if [[ $status == setup-failed ]]; then
    echo "  its setup failed: $(head -c 300 "$w.setup")"
    return
  fi
  if [[ ! $status =~ ^(0|1|2|255)$ ]] ||
     grep -qvE '^(msgextract: |usage: msgextract )' "$w.stderr"; then
    echo "  status $status; standard error: $(head -c 300 "$w.stderr" | tr '\n' '|')"
  fi
}

# maildirNormal SIDE FROM TO [TIMES]: a copy at TO of the outcome FROM (a
# case's folder and its .status, .stdout and .stderr) in which every file in
# a Maildir's cur/ is named TIME.SUM (SUM: of its content; .2, .3, ... after
# it for a second file of both) and not TIME.M<slot>S<mark>.<host> and flags,
# whose host is each side's own. What the side's
# Maildirs break goes to TO.problems: a file in cur/ not so named, flags
# other than the side's own (":2,S" on Linux; "!2,S" on Windows, where a
# name holds no ':'), a modification time other than its TIME, a tmp/ or
# new/ missing or not empty, or (with TIMES) times other than TIMES.
maildirNormal() {
  local side=$1 from=$2 to=$3 times=${4:-} separator=: cur maildir sub file name time key target n
  [[ $side == linux ]] || separator='!'
  local pattern='^([0-9]+)\.M[0-9]+S[0-9a-f]{8}\..+(.)2,S$' seen=()
  rm -rf "$to"
  mkdir -p "$(dirname "$to")"
  : >"$to.problems"
  cp -a "$from" "$to" || echo "$from cannot be copied" >>"$to.problems"
  for sub in status stdout stderr; do cp "$from.$sub" "$to.$sub"; done
  while IFS= read -r -d '' cur; do
    maildir=${cur%/cur}
    for sub in tmp new; do
      if [[ ! -d $maildir/$sub ]]; then
        echo "${maildir#"$to"/}: no $sub/" >>"$to.problems"
      elif [[ -n $(ls -A "$maildir/$sub") ]]; then
        echo "${maildir#"$to"/}/$sub/ is not empty: $(ls -A "$maildir/$sub" | head -3 | tr '\n' ' ')" >>"$to.problems"
      fi
    done
    for file in "$cur"/*; do
      [[ -e $file ]] || continue
      name=${file##*/}
      if [[ ! -f $file || ! $name =~ $pattern ]]; then
        echo "${file#"$to"/}: not a file named TIME.M<slot>S<mark>.<host>${separator}2,S" >>"$to.problems"
        continue
      fi
      time=${BASH_REMATCH[1]}
      seen+=("$time")
      [[ ${BASH_REMATCH[2]} == "$separator" ]] ||
        echo "${file#"$to"/}: flags not ${separator}2,S" >>"$to.problems"
      [[ $(stat -c %Y "$from/${file#"$to"/}") == "$time" ]] ||
        echo "${file#"$to"/}: modified at $(stat -c %Y "$from/${file#"$to"/}"), not at its time" >>"$to.problems"
      key=$cur/$time.$(sha256sum <"$file" | cut -c1-16)
      target=$key
      n=1
      while [[ -e $target ]]; do
        n=$((n + 1))
        target=$key.$n
      done
      mv "$file" "$target"
    done
  done < <(find "$to" -type d -name cur -print0)
  if [[ -n $times ]]; then
    local got want
    got=$(printf '%s\n' ${seen[@]+"${seen[@]}"} | sort | tr '\n' ' ')
    want=$(printf '%s\n' $times | sort | tr '\n' ' ')
    [[ $got == "$want" ]] || echo "the messages' times are ${got:-none}, not $want" >>"$to.problems"
  fi
}

failures=0
wineFailures=0
shown=0
for name in "${cases[@]}"; do
  l=$work/linux/$name
  w=$work/windows/$name
  report=$(wineFailure "$name")
  if [[ -n $report ]]; then
    wineFailures=$((wineFailures + 1))
    failures=$((failures + 1))
    if ((shown < 10)); then
      shown=$((shown + 1))
      printf 'WINE FAILURE %s (%s): Wine did not start the .exe or it crashed\n%s\n' \
        "$name" "${caseDescription[$name]}" "$report"
    fi
    continue
  fi
  report=""
  if [[ -n ${caseMaildir[$name]:-} ]]; then
    for side in linux windows; do
      maildirNormal "$side" "$work/$side/$name" "$work/normal/$side/$name" \
        "${caseMaildirTimes[$name]}"
      [[ ! -s $work/normal/$side/$name.problems ]] ||
        report+=" $side: a Maildir is not as it should be:"$'\n'"$(head -6 "$work/normal/$side/$name.problems" | cut -c1-200 | sed 's/^/    /')"$'\n'
    done
    l=$work/normal/linux/$name
    w=$work/normal/windows/$name
  fi
  if [[ -n ${caseWindowsExpected[$name]:-} ]]; then
    # The systems differ here by design: each side against its own outcome.
    part=$(differences "${caseExpected[$name]}" "$l" reference)
    [[ -z $part ]] || report+=" linux against its expected outcome:"$'\n'"$part"$'\n'
    part=$(differences "${caseWindowsExpected[$name]}" "$w" reference)
    [[ -z $part ]] || report+=" windows against its expected outcome:"$'\n'"$part"$'\n'
  elif [[ -n ${caseExpected[$name]:-} ]]; then
    e=${caseExpected[$name]}
    part=$(differences "$e" "$l" reference)
    [[ -z $part ]] || report+=" linux against the plain reading:"$'\n'"$part"$'\n'
    # The 64-bit stand-in has the memory that the 32-bit .exe lacks.
    if [[ -n ${caseOutOfMemory[$name]} && $way != none ]]; then
      e=${caseOutOfMemory[$name]}
    else
      part=$(differences "$l" "$w" "${caseReasons[$name]/same/exact}")
      [[ -z $part ]] || report+=" linux against windows:"$'\n'"$part"$'\n'
    fi
    part=$(differences "$e" "$w" reference)
    [[ -z $part ]] || report+=" windows against the plain reading:"$'\n'"$part"$'\n'
  else
    part=$(differences "$l" "$w" "${caseReasons[$name]/same/exact}")
    [[ -z $part ]] || report+=" linux against windows:"$'\n'"$part"$'\n'
  fi
  # The first of two runs into one folder (busyCase) ends alike on both.
  if [[ -f $l.first.status ]]; then
    for stream in status stdout stderr; do
      cmp -s "$l.first.$stream" "$w.first.$stream" ||
        report+=" the first run's $stream differs between linux and windows:"$'\n'"$(diff "$l.first.$stream" "$w.first.$stream" 2>&1 | head -6 | cut -c1-200 | sed 's/^/    /')"$'\n'
    done
  fi
  # A run's lock goes with it, however the run ends; a file of its name
  # that the case planted is someone's, and stays.
  for side in linux windows; do
    [[ -z ${caseLockPlanted[$name]:-} ]] || continue
    left=$(find "$work/$side/$name" -name "$lockName" 2>/dev/null | head -3 || true)
    [[ -z $left ]] || report+=" $side: a lock is left behind: $left"$'\n'
  done
  for side in linux windows; do
    for stream in status stdout stderr; do
      want=$work/want/$name.$stream
      [[ ! -f $want ]] || cmp -s "$want" "$work/$side/$name.$stream" ||
        report+=" $side: $stream is not as wanted:"$'\n'"$(diff "$want" "$work/$side/$name.$stream" | head -6 | sed 's/^/    /')"$'\n'
    done
  done
  if [[ -n $report ]]; then
    failures=$((failures + 1))
    if ((shown < 10)); then
      shown=$((shown + 1))
      printf 'DIFFERENT %s (%s)\n%s\n' "$name" "${caseDescription[$name]}" "$report"
    fi
  fi
done
# The --imap part, where it ran.
imapRan=
if [[ ! -f $work/windows/imap.status ]]; then
  failures=$((failures + 1))
  printf 'DIFFERENT imap-upload (--imap to Dovecot): it never ran\n'
elif [[ $(cat "$work/windows/imap.status") != 0 || ! -f $work/windows/imap.report ||
        -s $work/windows/imap.report ]]; then
  failures=$((failures + 1))
  printf 'DIFFERENT imap-upload (--imap to Dovecot, status %s)\n' "$(cat "$work/windows/imap.status")"
  head -20 "$work/windows/imap.report" "$work/windows/imap.stderr" 2>/dev/null | cut -c1-300 |
    sed 's/^/  /'
  say "what each run said: $work/windows/imap.report.log"
else
  imapRan="; --imap: the same in Dovecot from both, the second run and the refusals as they should be"
fi
changed=$(diff <(printf '%s\n' "$sumsBefore") <(storeSums) | sed -n 's/^< [0-9a-f]*  \.\///p' ||
          true)
if [[ -n $changed ]]; then
  failures=$((failures + 1))
  printf 'STORES CHANGED: %s\n' "$(printf '%s ' $changed)"
fi
# The 1.6 GB files and the 2.1 GB store have served.
rm -rf "$work/linux/huge-body" "$work/windows/huge-body" "$work/expected/huge-body" \
  "$work/stores/huge-index.store" "$work/linux/many-blocks" "$work/windows/many-blocks" \
  "$work/expected/many-blocks" "$work/stores/many-blocks.store"

if ((failures > shown)); then
  say "... and $((failures - shown)) more failing cases"
fi
# Where the Windows side's time went: its slowest cases.
if [[ -d $work/windows ]]; then
  slowest=$(for f in "$work"/windows/*.time; do
              [[ -f $f ]] || continue
              n=${f##*/}
              awk -v n="${n%.time}" '{ printf "%.1f %s\n", $2 - $1, n }' "$f"
            done | sort -rn | head -6 | awk '{ printf "%s%s %s s", (NR > 1 ? ", " : ""), $2, $1 }')
  [[ -z $slowest ]] || say "slowest Windows cases: $slowest"
fi
say "${#cases[@]} cases ($stores random stores), $failures failing ($wineFailures of them Wine failures); the Windows side took ${batchSeconds} s; checked $checked$imapRan"
((failures == 0))
