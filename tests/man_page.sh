#!/usr/bin/env bash
# Renders a man page as a reader's `man` would, at 80 columns in UTF-8, with
# every formatter warning turned on, and fails on any warning or error: an
# unknown macro, a bad escape, a line that cannot be broken, a font that
# does not exist. Uses `man -l` (man-db) where it is installed and plain
# `groff -man` (groff-base) otherwise.
#
# With VERSION, the page's title line must also name "msgextract VERSION",
# so that the page cannot fall behind the project's version.
#
#   bash tests/man_page.sh PAGE [VERSION]
set -uo pipefail

page=${1:?usage: man_page.sh PAGE [VERSION]}
version=${2:-}
[[ -r $page ]] || { echo "man_page: $page: cannot read" >&2; exit 1; }
if [[ -n $version ]] &&
   ! grep -qE "^\.TH .*\"msgextract ${version//./\\.}\"" "$page"; then
  echo "man_page: $page: its .TH line does not name msgextract $version" >&2
  exit 1
fi

export LC_ALL=C.UTF-8 MANWIDTH=80
if command -v man >/dev/null; then
  how="man -l"
  errors=$(man --warnings=w -E UTF-8 -l -Tutf8 "$page" 2>&1 >/dev/null)
  status=$?
elif command -v groff >/dev/null; then
  how="groff -man"
  errors=$(groff -man -Tutf8 -ww -rLL=78n "$page" 2>&1 >/dev/null)
  status=$?
else
  echo "man_page: neither man (man-db) nor groff (groff-base) is installed" >&2
  exit 1
fi

if [[ $status != 0 || -n $errors ]]; then
  printf '%s\n' "$errors" >&2
  echo "man_page: $how $page: status $status, warnings above" >&2
  exit 1
fi
echo "man_page: $how $page: no warnings"
