#!/usr/bin/env bash
# Runs inside the guest: makes a win32 Wine prefix in memory with the 32-bit
# wineboot and packs it whole as TAR in the current folder. prepare.sh
# slims it outside, where comparing hundreds of DLLs is quick.
#
#   make_prefix.sh TAR
set -euo pipefail
prefix=/tmp/wineprefix
rm -rf "$prefix"
# The loader waits 5 minutes for a new prefix's first boot, then gives up
# on it (status 53); an emulated machine that shares its processors can
# take longer. The boot goes on all the same: wait for it to end, then boot
# again, which finishes what is left or fails for a real reason.
if ! WINEPREFIX=$prefix wineboot --init; then
  WINEPREFIX=$prefix wineserver -w
  WINEPREFIX=$prefix wineboot --init
fi
WINEPREFIX=$prefix wineserver -w
tar -cf "$1" -C "$prefix" .
