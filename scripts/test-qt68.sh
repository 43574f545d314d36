#!/usr/bin/env bash
# Builds everything and runs the test command (scripts/test.sh, arguments passed on to ctest) on
# the Qt the client targets: Qt 6.8 in a Debian trixie root made with debootstrap from the
# Debian archive this machine's apt uses. The root is made once and kept in build/qt68-root
# (ZELKOR_QT68_ROOT elsewhere); its build and stage directories live inside it, so the host's
# build/ is never touched. The source is bind-mounted read-only. Needs root (or sudo).
# Exits 0 with a notice, testing nothing, only when no trixie archive can be reached.
# With --run COMMAND... it builds everything and runs COMMAND instead of the tests, in the root's
# work directory (build/, stage/): for example --run build/bench/model/bench_model_reader.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
chroot_dir=${ZELKOR_QT68_ROOT:-$root/build/qt68-root}
release=trixie

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "test-qt68: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
  exec sudo --preserve-env=ZELKOR_QT68_ROOT "$0" "$@"
fi

# The first Debian archive apt reads a release of the distribution from (not -security, not
# -updates, not a third party's suite), in one-line or deb822 form.
apt_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v names='^(buster|bullseye|bookworm|trixie|forky|sid|oldstable|stable|testing|unstable)$' '
      function emit(u, s,   n, i, parts, us) {
        n = split(s, parts, /[ \t]+/)
        for (i = 1; i <= n; i++)
          if (parts[i] ~ names) { split(u, us, /[ \t]+/); print us[1]; found = 1; exit }
      }
      /^[ \t]*#/ { next }
      /^deb[ \t]/ {
        sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, ""); split($0, f, /[ \t]+/); emit(f[1], f[2]); next
      }
      /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
      /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
      /^[ \t]*$/ { if (uris != "") emit(uris, suites); uris = ""; suites = "" }
      END { if (!found && uris != "") emit(uris, suites) }
    ' "$f"
  done | head -n 1
}

mirror=$(apt_mirror)
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
# apt's proxy, if it has one, serves debootstrap and the root's apt as well.
http_proxy_conf=""
eval "$(apt-config shell http_proxy_conf Acquire::http::Proxy)"
if [ -n "$http_proxy_conf" ]; then
  export http_proxy="$http_proxy_conf"
fi

ZELKOR_WITH_QT68_ROOT=1 "$root/scripts/deps.sh"

mkdir -p "$(dirname "$chroot_dir")"
exec 9>"$chroot_dir.lock"
flock 9

# Mounts a killed run (or debootstrap) left behind go first, deepest first; nothing below
# removes files across a mount point either.
unmount_below() {
  local dir
  awk -v top="$1/" 'index($2, top) == 1 { print $2 }' /proc/self/mounts | sort -r | while read -r dir; do
    umount -l "$dir" 2>/dev/null || true
  done
}
unmount_below "$chroot_dir"
unmount_below "$chroot_dir.partial"

if [ ! -f "$chroot_dir/.zelkor-root-ready" ]; then
  if ! wget -q -O /dev/null "$mirror/dists/$release/Release"; then
    echo "test-qt68: SKIPPED, Debian $release cannot be reached at $mirror; nothing was tested on Qt 6.8"
    exit 0
  fi
  echo "test-qt68: making a Debian $release root from $mirror in $chroot_dir"
  rm -rf --one-file-system "$chroot_dir.partial"
  debootstrap --variant=minbase "$release" "$chroot_dir.partial" "$mirror" \
    >"$chroot_dir.debootstrap.log" 2>&1 \
    || { echo "test-qt68: debootstrap failed, see $chroot_dir.debootstrap.log" >&2; exit 1; }
  rm -rf --one-file-system "$chroot_dir"
  mv "$chroot_dir.partial" "$chroot_dir"
  touch "$chroot_dir/.zelkor-root-ready"
fi

cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp /etc/hosts "$chroot_dir/etc/hosts"
if [ -n "$http_proxy_conf" ]; then
  echo "Acquire::http::Proxy \"$http_proxy_conf\";" >"$chroot_dir/etc/apt/apt.conf.d/01proxy"
fi

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[$i]}" 2>/dev/null || umount -R -l "${mounted[$i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mount_in() {  # mount_in TARGET MOUNT-ARGS...
  local target=$chroot_dir/$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
mount_in proc -t proc proc
mount_in sys --rbind /sys
mount --make-rslave "$chroot_dir/sys"
mount_in dev --rbind /dev
mount --make-rslave "$chroot_dir/dev"
mount_in src --bind "$root"
mount -o remount,bind,ro "$chroot_dir/src"

work=/var/tmp/zelkor-qt68
in_root() {
  chroot "$chroot_dir" /usr/bin/env -i \
    HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb ${http_proxy:+http_proxy=$http_proxy} QT_QPA_PLATFORM=offscreen \
    CCACHE_DIR=$work/ccache ZELKOR_BUILD_DIR=$work/build ZELKOR_STAGE_DIR=$work/stage \
    "$@"
}
if [ "${1:-}" = --run ]; then
  shift
  echo "test-qt68: building on Qt 6.8 (Debian $release) in $chroot_dir$work, then running: $*"
  in_root bash -c 'bash /src/scripts/deps.sh && bash /src/scripts/build.sh && mkdir -p "$0" && cd "$0" && "$@"' "$work" "$@"
else
  echo "test-qt68: building and testing on Qt 6.8 (Debian $release) in $chroot_dir$work"
  in_root bash /src/scripts/test.sh "$@"
fi
