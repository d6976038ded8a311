#!/usr/bin/env bash
# Checks the Windows .zip from the outside and unpacks it: it must hold
# msgextract.exe, a 32-bit PE program, beside README.txt, msgextract.txt and
# LICENSE.txt, text with CR LF line ends (no lone LF): the README written
# for Windows users, the manual page rendered with its examples for cmd.exe
# and PowerShell and where to report a problem, the licence; and the page,
# msgextract.html.
#
#   bash tests/windows_package.sh ZIP VERSION INTO
#
# Leaves the files in INTO; the cross-check then runs INTO's .exe.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zip=${1:?usage: windows_package.sh ZIP VERSION INTO}
version=${2:?usage: windows_package.sh ZIP VERSION INTO}
into=${3:?usage: windows_package.sh ZIP VERSION INTO}

failures=0
fail() { printf 'windows_package: %s\n' "$*" >&2; failures=$((failures + 1)); }

[[ -f $zip ]] || { fail "$zip: not made"; exit 1; }
top=msgextract-$version-win32
listed=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
want="$top/LICENSE.txt
$top/README.txt
$top/msgextract.exe
$top/msgextract.html
$top/msgextract.txt"
[[ $listed == "$want" ]] ||
  fail "$zip holds: $(echo $listed)"
rm -rf "$into"
mkdir -p "$into"
unzip -q -j "$zip" -d "$into" || fail "unzip $zip failed"

# The machine field of the PE header: 0x14c, a 32-bit x86 program.
exe=$into/msgextract.exe
bytesAt() {  # FILE OFFSET COUNT: unsigned little-endian value
  od -An -tu$3 -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}
if [[ $(head -c 2 "$exe" 2>/dev/null) != MZ ]]; then
  fail "msgextract.exe does not start with MZ"
else
  pe=$(bytesAt "$exe" 60 4)
  if [[ $(od -An -c -j "$pe" -N 4 "$exe" | tr -d ' ') != 'PE\0\0' ]]; then
    fail "msgextract.exe has no PE header at $pe"
  else
    machine=$(bytesAt "$exe" $((pe + 4)) 2)
    ((machine == 0x14c)) ||
      fail "msgextract.exe is for machine $(printf '0x%x' "$machine"), not 0x14c (32-bit x86)"
  fi
fi

# The texts: every line feed after a carriage return, and otherwise what
# they were made from.
unix() { perl -pe 's/\r\n/\n/g' "$1"; }
for text in README.txt msgextract.txt LICENSE.txt; do
  file=$into/$text
  [[ -s $file ]] || { fail "$text is empty"; continue; }
  lone=$(perl -0777 -ne 'print scalar(() = /(?<!\r)\n/g)' "$file")
  [[ $lone == 0 ]] || fail "$text has $lone line feeds without a carriage return"
done
cmp -s <(unix "$into/README.txt") <(sed "s/@PROJECT_VERSION@/$version/" "$root/doc/windows/README.txt") ||
  fail "README.txt is not doc/windows/README.txt for $version with CR LF line ends"
cmp -s <(unix "$into/LICENSE.txt" | head -n "$(wc -l <"$root/LICENSE")") "$root/LICENSE" ||
  fail "LICENSE.txt does not start with LICENSE"
grep -q 'Emscripten' "$into/LICENSE.txt" || fail "LICENSE.txt does not name what the page carries"
grep -q $'^NAME\r$' "$into/msgextract.txt" &&
  grep -q $'^ *msgextract - copy every message' "$into/msgextract.txt" ||
  fail "msgextract.txt is not the rendered manual page"
if LC_ALL=C grep -q $'[^\r -~]' "$into/msgextract.txt"; then
  fail "msgextract.txt holds more than plain ASCII lines (overstrikes, tabs?)"
fi
# Its examples as a Windows user types them, not for a POSIX shell.
examples=$(unix "$into/msgextract.txt" | sed -n '/^EXAMPLES$/,/^[A-Z]/p')
grep -q 'msgextract\.exe' <<<"$examples" && grep -q 'ForEach-Object' <<<"$examples" ||
  fail "msgextract.txt's EXAMPLES are not for cmd.exe and PowerShell: $examples"
! grep -qE '; echo|\$\{|mkdir .* && ' <<<"$examples" ||
  fail "msgextract.txt's EXAMPLES hold POSIX shell: $examples"
unix "$into/msgextract.txt" | sed -n '/^REPORTING BUGS$/,/^[A-Z]/p' | grep -qE '<https?://[^@]*>' ||
  fail "msgextract.txt does not say where to report a problem"
page=$into/msgextract.html
[[ -s $page ]] && grep -qi '^<!doctype html' "$page" && grep -q '</html>' "$page" ||
  fail "msgextract.html is not a whole HTML page"

((failures == 0)) || exit 1
echo "windows_package: $(basename "$zip"): msgextract.exe (32-bit PE), README.txt, msgextract.txt and LICENSE.txt (CR LF), msgextract.html: as they should be"
