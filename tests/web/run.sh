#!/usr/bin/env bash
# The browser test: builds what it compares the page with (the Linux
# command and the store makers, preset default), then runs
# browser_test.py on the page in build/web, with axe-core from the web
# build's npm folder.
#   tests/web/run.sh [OUT [AXE [ONLY]]]  (OUT: build/web/browser-test by default;
#                                         ONLY: a pattern of store names)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/web/browser-test}
page=$root/build/web/msgextract.html
axe=${2:-$root/build/web/web/npm/node_modules/axe-core/axe.min.js}
if [ ! -f "$page" ]; then
  echo "$0: $page missing; build the web preset first" >&2
  exit 1
fi
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target msgextract mkstore randomstore genbench >/dev/null
# Debian's python3-selenium lives in the system's Python.
exec /usr/bin/python3 "$root/tests/web/browser_test.py" "$page" "$root/build/default" "$out" "$axe" ${3:+"$3"}
