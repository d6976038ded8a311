#!/usr/bin/env bash
# Says where the 32-bit .exe can run, as one word on standard output:
#   here   this machine's kernel starts a 32-bit program (a 96-byte i386
#          ELF that only exits with status 42), so Debian's 32-bit Wine
#          runs it directly;
#   guest  it does not (or MSGEXTRACT_CROSS_GUEST=1 asks for the guest),
#          and qemu-system-x86_64 and a static busybox are there for the
#          guest that tests/guest/ makes;
#   none   neither.
#
#   bash tests/guest/way.sh
set -euo pipefail

runs32Bit() {
  local probe status=0
  probe=$(mktemp)
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\273\052\000\000\000\315\200' \
    >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  ((status == 42))
}

if [[ ${MSGEXTRACT_CROSS_GUEST:-0} != 1 ]] && runs32Bit; then
  echo here
elif command -v qemu-system-x86_64 >/dev/null && [[ -x /bin/busybox ]]; then
  echo guest
else
  echo none
fi
