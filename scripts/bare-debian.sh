# A bare Debian 12 (debootstrap --variant=minbase) for the package checks, sourced by them:
#   bare_debian           makes one under /tmp, sets $bare_root and removes it when the script ends
#   bare_mount            mounts /proc and /dev inside it (undone at the end too)
# It needs root and Debian's package mirror (QUILLMERE_DEBIAN_MIRROR, default deb.debian.org).
bare_debian() {
  if [[ $(id -u) != 0 ]]; then
    echo "the bare-system check needs root (debootstrap, chroot)" >&2
    exit 1
  fi
  command -v debootstrap >/dev/null || apt-get install -y --no-install-recommends debootstrap >/dev/null
  bare_root=$(mktemp -d /tmp/quillmere-bare.XXXXXX)
  chmod 755 "$bare_root"  # a root folder as every user may enter it (mktemp makes it 0700)
  trap bare_cleanup EXIT
  local mirror=${QUILLMERE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  debootstrap --variant=minbase bookworm "$bare_root" "$mirror" >"$bare_root.log" 2>&1 ||
    { cat "$bare_root.log" >&2; exit 1; }
  rm -f "$bare_root.log"
  cp /etc/resolv.conf "$bare_root/etc/resolv.conf"
}
bare_mount() {
  mount -t proc proc "$bare_root/proc"
  mount --bind /dev "$bare_root/dev"
}
bare_cleanup() {
  [[ -n ${bare_root:-} ]] || return 0
  rm -f "$bare_root.log"
  umount "$bare_root/proc" 2>/dev/null || true
  umount "$bare_root/dev" 2>/dev/null || true
  rm -rf --one-file-system "$bare_root"
}
