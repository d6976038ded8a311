#!/usr/bin/env bash
# Runs inside the guest, in the chroot of this machine's root: sets Wine up
# (the cached prefix unpacked into memory, one persistent wineserver) and
# runs the command in the work folder, its output and status into the
# control folder.
#
#   inside.sh WORKDIR CONTROL
workdir=$1
control=$2

export WINEDEBUG=-all  # else Wine's own complaints land on the program's stderr
export WINEDLLOVERRIDES="mscoree,mshtml="  # no downloads of .NET or HTML engines
export WINEARCH=win32
export WINEPREFIX=/tmp/wineprefix
unset DISPLAY

setup() {
  if [[ -z $MSGEXTRACT_GUEST_NO_PREFIX ]]; then
    mkdir -p "$WINEPREFIX"
    tar -xf "$control/prefix.tar" -C "$WINEPREFIX" || return 1
    # A server that stays, started before the first wine process: otherwise
    # every second run waits 8 to 10 s for one to start or end.
    /usr/lib/wine/wineserver32 -p || return 1
  fi
}

if ! setup >"$control/setup.log" 2>&1; then
  echo 125 >"$control/status"
  exit 0
fi
status=0
(cd "$workdir" && exec bash "$control/command.sh") \
  >"$control/stdout" 2>"$control/stderr" </dev/null || status=$?
echo "$status" >"$control/status"
[[ -n $MSGEXTRACT_GUEST_NO_PREFIX ]] || /usr/lib/wine/wineserver32 -k 2>/dev/null
exit 0
