#!/usr/bin/env bash
# The SG_IO backend against a real Linux SCSI stack: boots Debian's kernel
# under qemu (TCG) with the controller emulator as its USB disk (served by
# nbdkit) and runs the test program tests/kernel/guest_main.cpp inside.
# Installs what it needs, builds in its own folder (build-kernel, or
# $ZZ_KERNEL_BUILD), exits non-zero when a check fails.  Skips, with a
# message, only where qemu cannot run at all.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s%N)
build=${ZZ_KERNEL_BUILD:-$root/build-kernel}

packages=(build-essential cmake zlib1g-dev python3 qemu-system-x86 nbdkit nbdkit-plugin-dev
          busybox-static linux-image-amd64 cpio kmod gzip)
scripts/install-packages.sh --no-install-recommends "${packages[@]}" ||
  echo "kernel test: could not install its packages" >&2
if ! qemu-system-x86_64 --version >/dev/null 2>&1; then
  echo "SKIP kernel test: qemu-system-x86_64 cannot run on this machine"
  exit 0
fi

# The newest installed kernel that has its module tree.
kver=""
for k in $( (ls -1 /boot/vmlinuz-* 2>/dev/null || true) | sed 's|/boot/vmlinuz-||' | sort -V -r); do
  if [ -d "/lib/modules/$k/kernel" ]; then kver=$k; break; fi
done
[ -n "$kver" ] || { echo "kernel test: no kernel with modules in /boot" >&2; exit 1; }

nice cmake -S tests/kernel -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build "$build" -j"${ZZ_JOBS:-2}" --target zz_kernel_guest zz_nbdkit_emulator

# The initramfs: busybox, the USB storage stack's modules in load order, the
# test program.
ird="$build/initramfs"
rm -rf "$ird"
mkdir -p "$ird"/{bin,proc,sys,dev,modules}
cp /bin/busybox "$ird/bin/busybox"
cp tests/kernel/init "$ird/init"
cp "$build/zz_kernel_guest" "$ird/zz_kernel_guest"
strip "$ird/zz_kernel_guest" 2>/dev/null || true
: >"$ird/modules/order"
for m in xhci-pci usb-storage sd_mod; do
  modprobe -S "$kver" --show-depends "$m"
done | awk '$1 == "insmod" && !seen[$2]++' | while read -r _ path params; do
  name=$(basename "$path")
  case "$name" in
    *.ko) cp "$path" "$ird/modules/$name" ;;
    *.ko.xz) xz -dc "$path" >"$ird/modules/${name%.xz}"; name=${name%.xz} ;;
    *.ko.zst) zstd -dcq "$path" >"$ird/modules/${name%.zst}"; name=${name%.zst} ;;
  esac
  [ "$name" = usb-storage.ko ] && params="$params delay_use=0"
  echo "$name $params" >>"$ird/modules/order"
done
(cd "$ird" && find . | cpio -o -H newc --quiet | gzip -1) >"$build/initramfs.cpio.gz"

status=0
python3 tests/kernel/run_guest.py --kernel "/boot/vmlinuz-$kver" --initrd "$build/initramfs.cpio.gz" \
  --plugin "$build/zz_nbdkit_emulator.so" --work "$build/run" || status=$?
end=$(date +%s%N)
echo "kernel test: $([ $status -eq 0 ] && echo passed || echo FAILED) in $(( (end - start) / 1000000 )) ms"
exit $status
