#!/usr/bin/env bash
# Checks the Linux packages from the outside, as a user receives them: the
# .deb's fields and contents, the binary it unpacks to extracting the sample
# store into exactly the sample's messages, its manual page rendering
# without a warning; and the same binary and page from the .tar.gz.
#
#   bash tests/linux_packages.sh PACKAGES VERSION
#
# PACKAGES is the directory CPack wrote them to; VERSION the project's.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packages=${1:?usage: linux_packages.sh PACKAGES VERSION}
version=${2:?usage: linux_packages.sh PACKAGES VERSION}

failures=0
fail() { printf 'linux_packages: %s\n' "$*" >&2; failures=$((failures + 1)); }
say() { printf 'linux_packages: %s\n' "$*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/msgextract-packages-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

deb=$packages/msgextract_${version}_$(dpkg --print-architecture).deb
tgz=$packages/msgextract-$version-Linux.tar.gz
for package in "$deb" "$tgz"; do
  [[ -f $package ]] || { fail "$package: not made"; exit 1; }
done

# What the sample must give: each message it was made from, every LF as
# CR LF, as N.txt in the order of the names.
mkdir "$scratch/expected"
n=0
for message in "$root"/examples/messages/*.eml; do
  perl -pe 's/\n/\r\n/g' "$message" >"$scratch/expected/$n.txt"
  n=$((n + 1))
done
progress=$(for ((k = 0; k < n; ++k)); do printf '%d%%\r' $((k * 100 / n)); done)

# The regular files a package holds, one a line, as paths from its root.
filesOf() {  # LISTING: lines of `tar -tv` form
  awk '$1 ~ /^-/ { print $NF }' "$1" | sed -E 's,^\./,,' | sort
}

# checkBinary BINARY: its version, and the sample extracted by it.
checkBinary() {
  local binary=$1 run
  [[ -x $binary ]] || { fail "$binary: not an executable file"; return; }
  local said
  said=$("$binary" --version 2>&1)
  [[ $said == "msgextract $version" ]] ||
    fail "$binary --version says \"$said\", not \"msgextract $version\""
  run=$(mktemp -d "$scratch/run-XXXXXX")
  local status=0
  (cd "$run" && "$binary" "$root/examples/sample.store" >../stdout 2>../stderr) ||
    status=$?
  ((status == 0)) || fail "$binary on the sample: status $status"
  [[ ! -s $scratch/stderr ]] ||
    fail "$binary on the sample: standard error: $(head -c 300 "$scratch/stderr")"
  cmp -s <(printf '%s' "$progress") "$scratch/stdout" ||
    fail "$binary on the sample: progress $(od -An -c "$scratch/stdout" | head -2)"
  diff -r "$scratch/expected" "$run" >"$scratch/diff" 2>&1 ||
    fail "$binary on the sample: files differ: $(head -5 "$scratch/diff")"
}

# The .deb: its fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == msgextract ]] || fail "Package is \"$(field Package)\""
[[ $(field Version) == "$version" ]] || fail "Version is \"$(field Version)\", not $version"
[[ -n $(field Description) ]] || fail "no Description"
# Depends, worked out from the binary: every library it needs must come
# from a package it names.
depends=$(field Depends)
mkdir "$scratch/deb"
dpkg -x "$deb" "$scratch/deb" || fail "dpkg -x $deb failed"
binary=$scratch/deb/usr/bin/msgextract
for library in $(readelf -d "$binary" 2>/dev/null | sed -nE 's/.*NEEDED.*\[(.*)\]$/\1/p'); do
  path=$(ldconfig -p | awk -v l="$library" '$1 == l { print $NF; exit }')
  # dpkg may know the path by either name on a merged /usr.
  owner=$({ dpkg -S "$path" || dpkg -S "$(readlink -f "$path")"; } 2>/dev/null |
    head -1 | cut -d: -f1)
  [[ -n $owner ]] || { fail "no package holds $library ($path)"; continue; }
  [[ ",$depends," =~ [,\ ]$owner[\ ,] ]] ||
    fail "Depends \"$depends\" lacks $owner, which holds $library"
done
[[ -n $depends ]] || fail "no Depends"

# Its contents: the binary and the manual page, nothing else.
dpkg-deb --contents "$deb" >"$scratch/deb.list" || fail "dpkg-deb --contents failed"
listed=$(filesOf "$scratch/deb.list")
[[ $listed == $'usr/bin/msgextract\nusr/share/man/man1/msgextract.1' ]] ||
  fail "the .deb holds: $(echo $listed)"
checkBinary "$binary"
bash "$root/tests/man_page.sh" "$scratch/deb/usr/share/man/man1/msgextract.1" "$version" >/dev/null ||
  fail "the .deb's manual page does not render cleanly"

# The .tar.gz: the same two files under one directory.
tar -tvzf "$tgz" >"$scratch/tgz.list" || fail "tar -tzf $tgz failed"
listed=$(filesOf "$scratch/tgz.list")
top=msgextract-$version-Linux
[[ $listed == "$top/bin/msgextract"$'\n'"$top/share/man/man1/msgextract.1" ]] ||
  fail "the .tar.gz holds: $(echo $listed)"
mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz" || fail "tar -xzf $tgz failed"
checkBinary "$scratch/tgz/$top/bin/msgextract"
bash "$root/tests/man_page.sh" "$scratch/tgz/$top/share/man/man1/msgextract.1" "$version" >/dev/null ||
  fail "the .tar.gz's manual page does not render cleanly"

if ((failures > 0)); then
  fail "$failures failures"
  exit 1
fi
say "$(basename "$deb") (Depends: $depends) and $(basename "$tgz"): contents, binary on the sample, manual page: all as they should be"
