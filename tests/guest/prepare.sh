#!/usr/bin/env bash
# Prepares a small x86_64 guest for running 32-bit Windows programs under
# Wine on a machine whose own kernel refuses 32-bit programs: Debian's
# generic amd64 kernel (which allows them), an initramfs that mounts this
# machine's root read-only over 9p and chroots into it, and a slim win32
# Wine prefix. Everything is built on first use and kept in build/guest;
# a second call finds it there and returns at once.
#
#   bash tests/guest/prepare.sh
#
# Needs qemu-system-x86 and busybox-static, Debian's wine32:i386 on this
# machine (the guest runs this machine's own programs), and apt-get to reach
# Debian's archive for the kernel package. No package is installed: the
# kernel package is only unpacked.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
guest=$root/build/guest

say() { printf 'guest: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

for tool in qemu-system-x86_64 busybox dpkg-deb apt-get apt-cache gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing (install qemu-system-x86 and busybox-static)"
done
# The initramfs needs the static busybox: it runs before any library exists.
busybox=/bin/busybox
file_is_static() { ! LC_ALL=C ldd "$1" >/dev/null 2>&1; }
file_is_static "$busybox" || die "$busybox is not static: install busybox-static"
[[ -x /usr/lib/wine/wine ]] || die "no 32-bit Wine loader: install wine32:i386"

mkdir -p "$guest"
# One preparation at a time: a second call (the cross-check's, while the
# one that CI started early is still at work) waits for the first and then
# finds everything made.
exec 9>"$guest.lock"
flock 9

# The kernel: whatever package linux-image-amd64 stands for today,
# unpacked; beside it the initramfs's contents but its init: busybox and the
# modules that 9p over virtio needs (with whatever they need in turn).
base=$guest/initramfs-base
if [[ ! -f $guest/vmlinuz || ! -d $base ]]; then
  package=$(apt-cache depends linux-image-amd64 |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
  [[ -n $package ]] || die "apt-cache knows no linux-image-amd64 (apt-get update first?)"
  say "kernel: $package"
  download=$guest/download
  rm -rf "$download" "$guest/kernel" "$base" "$guest/initramfs.gz"
  mkdir -p "$download"
  chmod 777 "$download"  # apt-get download works as the _apt user
  # A package list older than the archive names a kernel no longer there.
  (cd "$download" && apt-get download -q "$package" >/dev/null) ||
    { apt-get update -q >/dev/null && (cd "$download" && apt-get download -q "$package" >/dev/null); } ||
    die "apt-get download $package failed"
  dpkg-deb -x "$download"/"$package"_*.deb "$guest/kernel"
  version=${package#linux-image-}
  modules=$guest/kernel/lib/modules/$version
  [[ -d $modules ]] || die "no modules for $version in $package"

  staging=$guest/initramfs-staging
  rm -rf "$staging"
  mkdir -p "$staging"/{bin,dev,proc,sys,root,lib/modules/"$version"}
  cp "$busybox" "$staging/bin/busybox"
  for part in kernel/drivers/virtio kernel/net/9p kernel/fs/9p kernel/fs/netfs \
              kernel/fs/fscache; do
    [[ -d $modules/$part ]] || continue
    mkdir -p "$staging/lib/modules/$version/$part"
    cp -r "$modules/$part/." "$staging/lib/modules/$version/$part/"
  done
  cp "$modules"/modules.order "$modules"/modules.builtin "$staging/lib/modules/$version/"
  # There is no kmod in the initramfs: busybox works out the load order.
  "$busybox" depmod -b "$staging" "$version"
  cp "$guest/kernel/boot/vmlinuz-$version" "$guest/vmlinuz"
  mv "$staging" "$base"
  rm -rf "$download" "$guest/kernel"
fi

# The initramfs, packed again whenever the init has changed: a build/guest
# copied from another checkout, or kept from an older one, boots this
# checkout's init.
if [[ ! -f $guest/initramfs.gz ]] || ! cmp -s "$here/init" "$base/init"; then
  rm -f "$guest/initramfs.gz"
  cp "$here/init" "$base/init"
  chmod 755 "$base/init"
  (cd "$base" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) \
    >"$guest/initramfs.gz.new"
  mv "$guest/initramfs.gz.new" "$guest/initramfs.gz"
fi

# The Wine prefix, made once inside the guest by the 32-bit wineboot, kept
# as a tar. Files identical to Wine's own builtin DLLs become links to them
# (the guest sees this machine's root), which shrinks it from hundreds of
# MB to about 13.
if [[ ! -f $guest/prefix.tar ]]; then
  say "making the win32 Wine prefix inside the guest (minutes)"
  work=$guest/prefix-work
  rm -rf "$work"
  mkdir -p "$work/prefix"
  MSGEXTRACT_GUEST_NO_PREFIX=1 bash "$here/run.sh" "$work" \
    "bash $(printf '%q' "$here/make_prefix.sh") whole.tar" ||
    die "making the Wine prefix in the guest failed"
  tar -xf "$work/whole.tar" -C "$work/prefix"
  builtins=/usr/lib/i386-linux-gnu/wine/i386-windows
  [[ -d $builtins ]] || die "no $builtins: install wine32:i386"
  linked=0
  while IFS= read -r -d '' file; do
    name=${file##*/}
    name=${name,,}
    if [[ -f $builtins/$name ]] && cmp -s "$file" "$builtins/$name"; then
      ln -sf "$builtins/$name" "$file"
      linked=$((linked + 1))
    fi
  done < <(find "$work/prefix/drive_c" -type f -print0)
  say "prefix: $linked files linked to Wine's builtins"
  tar -cf "$guest/prefix.tar.new" -C "$work/prefix" .
  mv "$guest/prefix.tar.new" "$guest/prefix.tar"
  rm -rf "$work"
fi
