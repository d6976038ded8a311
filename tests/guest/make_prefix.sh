#!/usr/bin/env bash
# Runs inside the guest: makes a win32 Wine prefix in memory with the 32-bit
# wineboot and packs it whole as TAR in the current folder. prepare.sh
# slims it outside, where comparing hundreds of DLLs is quick.
#
#   make_prefix.sh TAR
set -euo pipefail
prefix=/tmp/wineprefix
rm -rf "$prefix"
WINEPREFIX=$prefix wineboot --init
WINEPREFIX=$prefix wineserver -w
tar -cf "$1" -C "$prefix" .
