#!/usr/bin/env bash
# The page against the command: stores of 20,000 and 100,000 messages
# extracted by msgextract and by the page in headless Chromium, to a
# finished zip of .txt files (the command with no option) and to one mbox
# (--mbox), in turn over several rounds; medians, each ratio beside its
# target, and where the page's time goes. The targets: at most 3x the
# command's time on 20,000 messages, where the page's fixed costs weigh
# most; on 100,000, 2.5x for the zip and 1.5x for the mbox, which has no
# archive to build.
#
#   bench/web.sh [--rounds N] [--against OTHER_PAGE]
#
# --against times another build of the page in the same rounds (the last
# landed one, kept aside, say), alternated with this one.
#
# Needs the default and web builds (cmake --workflow --preset web builds
# both) and Debian's chromium, chromium-driver and python3-selenium. Works
# in /dev/shm, as bench/run.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
against=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --against) against=(--against "$(realpath "$2")"); shift ;;
    *) echo "usage: $0 [--rounds N] [--against OTHER_PAGE]" >&2; exit 2 ;;
  esac
  shift
done
build=$here/build/default
page=$here/build/web/msgextract.html
for need in "$build/msgextract" "$build/genbench" "$build/benchtime" "$page"; do
  if [ ! -e "$need" ]; then
    echo "$0: $need missing; build the default and web presets first" >&2
    exit 1
  fi
done
work=/dev/shm/msgextract-web-bench.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
echo "msgextract page benchmark: $(date -u +%Y-%m-%dT%H:%M:%SZ), $rounds rounds, page of $(stat -c %s "$page") bytes"
for case in "20000 txt:3 mbox:3" "100000 txt:2.5 mbox:1.5"; do
  count=${case%% *}
  echo "$count messages:"
  "$build/genbench" messages "$count" "$work/messages.store" /dev/null /dev/null >/dev/null
  /usr/bin/python3 "$here/bench/web_time.py" ${against[@]+"${against[@]}"} "$page" "$build/msgextract" "$build/benchtime" \
    "$work/messages.store" "$work" "$rounds" ${case#* }
  rm -f "$work/messages.store"
done
