#!/usr/bin/env bash
# Runs inside the guest: makes a win32 Wine prefix in memory and packs it
# as TAR in the current folder. Files identical to Wine's builtin DLLs
# become links to them, as the prefix is only read from this machine's root.
#
#   make_prefix.sh TAR
set -euo pipefail
prefix=/tmp/wineprefix
rm -rf "$prefix"
WINEPREFIX=$prefix wineboot --init
WINEPREFIX=$prefix wineserver -w
builtins=/usr/lib/i386-linux-gnu/wine/i386-windows
[[ -d $builtins ]] || builtins=/usr/lib/wine/i386-windows
linked=0
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  name=${name,,}
  if [[ -f $builtins/$name ]] && cmp -s "$file" "$builtins/$name"; then
    ln -sf "$builtins/$name" "$file"
    linked=$((linked + 1))
  fi
done < <(find "$prefix/drive_c" -type f -print0)
echo "make_prefix: $linked files linked to Wine's builtins" >&2
tar -cf "$1" -C "$prefix" .
