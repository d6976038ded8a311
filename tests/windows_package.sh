#!/usr/bin/env bash
# Checks the Windows .zip from the outside and unpacks it: it must hold
# msgextract.exe, a 32-bit PE program, beside README.txt and msgextract.txt,
# both text with CR LF line ends (no lone LF), the README as it stands in
# the source and the manual page rendered.
#
#   bash tests/windows_package.sh ZIP VERSION INTO
#
# Leaves the three files in INTO; the cross-check then runs INTO's .exe.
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
[[ $listed == "$top/README.txt"$'\n'"$top/msgextract.exe"$'\n'"$top/msgextract.txt" ]] ||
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
for text in README.txt msgextract.txt; do
  file=$into/$text
  [[ -s $file ]] || { fail "$text is empty"; continue; }
  lone=$(perl -0777 -ne 'print scalar(() = /(?<!\r)\n/g)' "$file")
  [[ $lone == 0 ]] || fail "$text has $lone line feeds without a carriage return"
done
cmp -s <(perl -pe 's/\r\n/\n/g' "$into/README.txt") "$root/README.md" ||
  fail "README.txt is not README.md with CR LF line ends"
grep -q $'^NAME\r$' "$into/msgextract.txt" &&
  grep -q $'^ *msgextract - copy every message' "$into/msgextract.txt" ||
  fail "msgextract.txt is not the rendered manual page"
if LC_ALL=C grep -q $'[^\r -~]' "$into/msgextract.txt"; then
  fail "msgextract.txt holds more than plain ASCII lines (overstrikes, tabs?)"
fi

((failures == 0)) || exit 1
echo "windows_package: $(basename "$zip"): msgextract.exe (32-bit PE), README.txt and msgextract.txt (CR LF): as they should be"
