#!/usr/bin/env bash
# Checks the Linux packages from the outside, as a user receives them: the
# .deb's fields and contents, lintian's verdict on it (no error and no
# warning), the binary it unpacks to extracting the sample store into
# exactly the sample's messages, its manual page rendering without a
# warning, its README, copyright file, changelog and page; and the same
# binary, page and manual from the .tar.gz, beside the README and LICENSE.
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
  [[ $said == "msgextract $version"$'\n'"Licence: MIT" ]] ||
    fail "$binary --version says \"$said\", not \"msgextract $version\" and its licence"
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

# Its contents: the binary, the manual page, the page, and the documents
# Debian asks for; nothing else.
dpkg-deb --contents "$deb" >"$scratch/deb.list" || fail "dpkg-deb --contents failed"
listed=$(filesOf "$scratch/deb.list")
doc=usr/share/doc/msgextract
want="usr/bin/msgextract
$doc/README.md.gz
$doc/changelog.gz
$doc/copyright
usr/share/man/man1/msgextract.1.gz
usr/share/msgextract/msgextract.html"
[[ $listed == "$want" ]] || fail "the .deb holds: $(echo $listed)"
checkBinary "$binary"

# checkManual GZIPPED: the manual renders cleanly, with the address for
# problems filled in.
checkManual() {
  local page=$scratch/manual.1
  gzip -dc "$1" >"$page" || { fail "$1: not gzipped"; return; }
  bash "$root/tests/man_page.sh" "$page" "$version" >/dev/null ||
    fail "$1 does not render cleanly"
  grep -qE '^\.UR https?://' "$page" || fail "$1 names no address for problems"
  ! grep -q '@[A-Z_]*@' "$page" || fail "$1 holds a placeholder: $(grep -o '@[A-Z_]*@' "$page")"
}
checkManual "$scratch/deb/usr/share/man/man1/msgextract.1.gz"

# checkPage PAGE: the browser page, one whole HTML file.
checkPage() {
  [[ -s $1 ]] || { fail "$1: missing or empty"; return; }
  grep -qi '^<!doctype html' "$1" && grep -q '</html>' "$1" ||
    fail "$1 is not a whole HTML page"
}
checkPage "$scratch/deb/usr/share/msgextract/msgextract.html"

# Every gzipped file as `gzip -9n` makes it: no name and no time in its
# header, so that the same source makes the same package.
for gz in "$scratch/deb/$doc/README.md.gz" "$scratch/deb/$doc/changelog.gz" \
          "$scratch/deb/usr/share/man/man1/msgextract.1.gz"; do
  [[ $(od -An -tu1 -j3 -N5 "$gz" | tr -s ' ') == " 0 0 0 0 0" ]] ||
    fail "$gz carries a name or a time in its header"
done
cmp -s <(gzip -dc "$scratch/deb/$doc/README.md.gz") "$root/README.md" ||
  fail "the .deb's README is not README.md"

# The copyright file in the machine-readable form, the project under MIT;
# the changelog for this version; one maintainer, the project, named alike
# in the field, the changelog and the copyright file.
copyright=$scratch/deb/$doc/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable form"
grep -qx 'License: MIT' "$copyright" || fail "the copyright file does not name MIT"
maintainer=$(field Maintainer)
changelog=$(gzip -dc "$scratch/deb/$doc/changelog.gz")
[[ $(head -1 <<<"$changelog") == "msgextract ($version) "* ]] ||
  fail "the changelog's first entry is not $version: $(head -1 <<<"$changelog")"
[[ $changelog == *$'\n'" -- $maintainer  "* ]] ||
  fail "the changelog is not signed by the Maintainer, \"$maintainer\""
grep -qxF "Upstream-Contact: $maintainer" "$copyright" ||
  fail "the copyright file does not name the Maintainer, \"$maintainer\""
[[ $maintainer == msgextract* ]] || fail "the Maintainer, \"$maintainer\", is not the project"

# lintian, Debian's own check, at its default level: no error and no
# warning.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed"
else
  lintian "$deb" >"$scratch/lintian" 2>&1
  if grep -qE '^[EW]: ' "$scratch/lintian"; then
    fail "lintian: $(grep -E '^[EW]: ' "$scratch/lintian")"
  fi
fi

# The .tar.gz: the same binary, manual and page under one directory, with
# the README and LICENSE as they stand.
tar -tvzf "$tgz" >"$scratch/tgz.list" || fail "tar -tzf $tgz failed"
listed=$(filesOf "$scratch/tgz.list")
top=msgextract-$version-Linux
want="$top/bin/msgextract
$top/share/doc/msgextract/LICENSE
$top/share/doc/msgextract/README.md
$top/share/man/man1/msgextract.1.gz
$top/share/msgextract/msgextract.html"
[[ $listed == "$want" ]] || fail "the .tar.gz holds: $(echo $listed)"
mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz" || fail "tar -xzf $tgz failed"
checkBinary "$scratch/tgz/$top/bin/msgextract"
checkManual "$scratch/tgz/$top/share/man/man1/msgextract.1.gz"
cmp -s "$scratch/tgz/$top/share/msgextract/msgextract.html" \
  "$scratch/deb/usr/share/msgextract/msgextract.html" ||
  fail "the .tar.gz's page is not the .deb's"
for text in LICENSE README.md; do
  cmp -s "$scratch/tgz/$top/share/doc/msgextract/$text" "$root/$text" ||
    fail "the .tar.gz's $text is not the project's"
done

if ((failures > 0)); then
  fail "$failures failures"
  exit 1
fi
say "$(basename "$deb") (Depends: $depends; lintian: clean) and $(basename "$tgz"): contents, binary on the sample, manual page, documents, page: all as they should be"
