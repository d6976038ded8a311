#!/usr/bin/env bash
# Runs a bash command in a folder inside the guest that prepare.sh makes,
# and hands back its standard output, standard error and exit status. The
# folder is shared read-write at its own path; the rest of this machine's
# root is there read-only, this checkout included wherever it lies (/tmp
# too), so the command sees the same programs and paths as here. Wine is
# ready: WINEPREFIX set, a wineserver running, WINEDEBUG=-all. The guest's
# only network is its own loopback, up, for servers the command starts.
#
#   bash tests/guest/run.sh DIR COMMAND
#
# One call is one boot (about 10 s before the command starts), so give it
# all the work at once. Exits with the command's status, or with 125 and a
# line starting "guest:" when the guest itself failed (the console log's
# tail follows). MSGEXTRACT_GUEST_TIMEOUT (seconds, default 1800) bounds the
# whole boot.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
guest=$root/build/guest

(($# == 2)) || { echo "usage: run.sh DIR COMMAND" >&2; exit 2; }
dir=$(cd "$1" && pwd) || { echo "guest: no folder $1" >&2; exit 125; }
command=$2

if [[ -z ${MSGEXTRACT_GUEST_NO_PREFIX:-} ]]; then
  bash "$here/prepare.sh" || { echo "guest: preparing the guest failed" >&2; exit 125; }
fi

mkdir -p "$guest/runs"
control=$(mktemp -d "$guest/runs/run.XXXXXX")
trap 'rm -rf "$control"' EXIT
printf '%s\n' "$dir" >"$control/dir"
printf '%s\n' "$root" >"$control/checkout"
printf '%s\n' "$here/inside.sh" >"$control/inside"
printf '%s\n' "${MSGEXTRACT_GUEST_NO_PREFIX:-}" >"$control/no-prefix"
printf '%s\n' "$command" >"$control/command.sh"
[[ -n ${MSGEXTRACT_GUEST_NO_PREFIX:-} ]] || ln -s "$guest/prefix.tar" "$control/prefix.tar"

# TCG, there being no KVM: the CPU model needs SMAP off, or the guest kernel
# faults in Wine's 32-bit code (QEMU 7.2). On a busy machine the emulated
# timer can miss the kernel's early check of it, which then panics ("IO-APIC
# + timer doesn't work"): no_timer_check skips it.
share() {  # TAG PATH [OPTIONS]
  printf -- '-fsdev\nlocal,id=%s,path=%s,security_model=none%s\n-device\nvirtio-9p-pci,fsdev=%s,mount_tag=%s\n' \
    "$1" "$2" "${3:-}" "$1" "$1"
}
mapfile -t shares < <(share hostroot / ,readonly=on,multidevs=remap
                      share control "$control"
                      share work "$dir")
status=0
timeout -k 10 "${MSGEXTRACT_GUEST_TIMEOUT:-1800}" \
  qemu-system-x86_64 -nodefaults -display none -no-reboot \
    -accel tcg -cpu max,-smap -smp 2 -m 3072 \
    -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1 no_timer_check" \
    -serial "file:$control/console.log" \
    "${shares[@]}" >"$control/qemu.log" 2>&1 || status=$?

if [[ ! -f $control/status ]]; then
  if ((status == 124)); then
    echo "guest: no result within ${MSGEXTRACT_GUEST_TIMEOUT:-1800} s" >&2
  else
    echo "guest: the command did not run (qemu status $status)" >&2
  fi
  tail -n 20 "$control/qemu.log" "$control/console.log" "$control/setup.log" >&2 2>/dev/null || true
  exit 125
fi
if [[ $(cat "$control/status") == 125 && -s $control/setup.log ]]; then
  echo "guest: setting Wine up failed" >&2
  cat "$control/setup.log" >&2
  exit 125
fi
cat "$control/stdout"
cat "$control/stderr" >&2
exit "$(cat "$control/status")"
