#!/usr/bin/env bash
# Makes (once) and uses a Debian sid root that holds the toolchain and libraries
# the project builds against: libllama, libggml, gcc, cmake and Qt 6 exist only
# in sid. The root is cached outside the clone, keyed by the package list.
#
#   tools/buildroot.sh ensure            create the root if needed, print its path
#   tools/buildroot.sh run CMD [ARG...]  run CMD inside the root (project bind-mounted)
#   tools/buildroot.sh path              print the root's path (no creation)
#
# CORVANE_ROOT_CACHE overrides the cache folder (default /var/cache/corvane-buildroot).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project="$(cd "$here/.." && pwd)"
shared="$(cd "$project/.." && pwd)/shared"
packages_file="$here/packages.txt"
npm_packages_file="$here/npm-packages.txt"
cache="${CORVANE_ROOT_CACHE:-/var/cache/corvane-buildroot}"

die() { echo "buildroot: $*" >&2; exit 1; }

list_of() { sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$' || true; }
package_list() { list_of "$packages_file"; }
npm_package_list() { [ -f "$npm_packages_file" ] && list_of "$npm_packages_file"; }
root_key() { { package_list; echo "--npm--"; npm_package_list; } | sha256sum | cut -c1-16; }
root_dir() { echo "$cache/sid-$(root_key)"; }

need_root() {
  [ "$(id -u)" -eq 0 ] || die "must run as root (it uses debootstrap, chroot and mount namespaces); try: sudo $0 $*"
}

# The first deb822 or one-line source of the host's apt configuration.
host_mirror() {
  local uri=""
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    uri=$(awk '/^URIs:/{print $2; exit}' "$f")
    [ -n "$uri" ] && case "$uri" in *security*) uri="";; *) break;; esac
  done
  if [ -z "$uri" ]; then
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' "$f")
      [ -n "$uri" ] && break
    done
  fi
  [ -n "$uri" ] || die "no apt mirror found in the host's apt sources"
  echo "$uri"
}

ensure_debootstrap() {
  command -v debootstrap >/dev/null && return
  echo "buildroot: installing debootstrap on the host" >&2
  apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
}

create_root() {
  local dir="$1" tmp="$1.tmp.$$" mirror
  mirror=$(host_mirror)
  ensure_debootstrap
  mkdir -p "$cache"
  rm -rf "$tmp"
  echo "buildroot: debootstrap sid from $mirror into $tmp" >&2
  debootstrap --variant=minbase sid "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || { tail -20 "$cache/debootstrap.log" >&2; die "debootstrap failed (log: $cache/debootstrap.log)"; }
  # Apt inside the root behaves as the host's does (validity checks, proxies, index targets).
  cp -a /etc/apt/apt.conf.d/. "$tmp/etc/apt/apt.conf.d/" 2>/dev/null || true
  rm -f "$tmp"/etc/apt/apt.conf.d/*packagekit* "$tmp"/etc/apt/apt.conf.d/*postgresql*
  echo "deb $mirror sid main" >"$tmp/etc/apt/sources.list"
  cp /etc/resolv.conf "$tmp/etc/resolv.conf" 2>/dev/null || true
  echo "buildroot: installing $(package_list | wc -l) packages" >&2
  in_root "$tmp" sh -c "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq --no-install-recommends $(package_list | tr '\n' ' ')" \
    >"$cache/packages.log" 2>&1 \
    || { tail -30 "$cache/packages.log" >&2; die "package install failed (log: $cache/packages.log)"; }
  in_root "$tmp" apt-get clean
  local npm_list; npm_list=$(npm_package_list | tr '\n' ' ')
  if [ -n "${npm_list// /}" ]; then
    # npm inside the root uses the host's npm settings, as apt uses the host's apt ones
    local f
    for f in /etc/npmrc /usr/etc/npmrc; do
      if [ -f "$f" ]; then mkdir -p "$(dirname "$tmp$f")"; cp "$f" "$tmp$f"; fi
    done
    # and trusts what the host trusts (a site's own certificate authority included)
    cp /etc/ssl/certs/ca-certificates.crt "$tmp/etc/ssl/certs/host-ca-certificates.crt"
    echo "buildroot: installing npm packages: $npm_list" >&2
    in_root "$tmp" sh -c "npm install -g --no-fund --no-audit --cafile=/etc/ssl/certs/host-ca-certificates.crt $npm_list" \
      >"$cache/npm.log" 2>&1 \
      || { tail -30 "$cache/npm.log" >&2; die "npm install failed (log: $cache/npm.log)"; }
  fi
  rm -rf "$dir"
  mv "$tmp" "$dir"
  echo "buildroot: ready at $dir" >&2
}

# The user who called sudo, when that is not root itself.
sudo_caller() { [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; }

# NAME=VALUE lines of what a run inside the root keeps from the caller: the
# project's own settings, the locale and the desktop session (display, its
# authority file, Wayland's socket folder).
passed_env() {
  env | grep -E '^(CORVANE_[A-Z0-9_]*|XDG_[A-Z_]*|LANG|LC_[A-Z]*|DISPLAY|XAUTHORITY|WAYLAND_DISPLAY|TERM|CI)=' \
    | grep -vE '^CORVANE_(IN_ROOT|FORCE_ROOT|ROOT_CACHE|AS_CALLER)=' || true
}

# Runs a command inside ROOT in a private mount namespace, so that nothing stays
# mounted afterwards. The project and ../shared appear at their own paths
# (../shared not with CORVANE_HIDE_SHARED=1, as CI runs). With CORVANE_AS_CALLER=1
# (tools/buildroot.sh run) the command runs as the user who called sudo, with
# that user's home at its own path as HOME, and the X authority file and the
# Wayland socket folder bound in.
in_root() {
  local root="$1"; shift
  local cwd="$PWD"
  case "$cwd" in "$project"*|"$shared"*) ;; *) cwd="$project";; esac
  local binds="" p userspec="" home=/root
  local paths="$project"
  [ -n "${CORVANE_HIDE_SHARED:-}" ] || paths="$paths $shared"
  # The drives the sandbox rule names must be the caller's own folders inside
  # the root too: without them the app would fall back to a sandbox in the home.
  local drive
  for drive in "${CORVANE_DRIVE_D:-}" "${CORVANE_DRIVE_C:-}"; do
    case "$drive" in /*) [ -d "$drive" ] && paths="$paths $drive";; esac
  done
  if [ -n "${CORVANE_AS_CALLER:-}" ]; then
    if sudo_caller; then
      # sudo keeps DISPLAY and XAUTHORITY but drops the session's runtime folder
      home=$(getent passwd "$SUDO_UID" | cut -d: -f6 || true)
      [ -n "$home" ] || home="/home/${SUDO_USER:-$SUDO_UID}"
      mkdir -p "$home" && chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$home" 2>/dev/null || true
      [ -n "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "/run/user/$SUDO_UID" ] || export XDG_RUNTIME_DIR="/run/user/$SUDO_UID"
      [ -n "${XAUTHORITY:-}" ] || [ ! -f "$home/.Xauthority" ] || export XAUTHORITY="$home/.Xauthority"
      local groups; groups=$(id -G "$SUDO_UID" 2>/dev/null | tr ' ' ',' || true)
      userspec="$SUDO_UID:${SUDO_GID:-$SUDO_UID}:${groups:-${SUDO_GID:-$SUDO_UID}}"
      paths="$paths $home"
    fi
    paths="$paths ${XDG_RUNTIME_DIR:-}"
    [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ] && paths="$paths $XAUTHORITY"
  fi
  for p in $paths; do
    [ -e "$p" ] && binds="$binds $p"
  done
  local envfile; envfile=$(mktemp)
  passed_env >"$envfile"
  unshare --mount --propagation private bash -s -- "$root" "$cwd" "$binds" "$userspec" "$home" "$envfile" "$project" "$@" <<'INNER'
set -e
root="$1"; cwd="$2"; binds="$3"; userspec="$4"; home="$5"; envfile="$6"; project="$7"; shift 7
mount --rbind /proc "$root/proc" 2>/dev/null || mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mkdir -p "$root/tmp" && mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for p in $binds; do
  if [ -d "$p" ]; then mkdir -p "$root$p"; else mkdir -p "$(dirname "$root$p")"; touch "$root$p"; fi
  mount --bind "$p" "$root$p"
done
# a running X server stays reachable for the run command
if [ -d /tmp/.X11-unix ]; then mkdir -p "$root/tmp/.X11-unix"; mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"; fi
[ -f /etc/resolv.conf ] && cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# the caller's settings, one NAME=VALUE per line
vars=()
while IFS= read -r line; do vars+=("$line"); done <"$envfile"
rm -f "$envfile"
# the caller's own user after the mounts, which need root (tools/as-caller.sh)
as=()
if [ -n "$userspec" ]; then
  as=("$project/tools/as-caller.sh")
  vars+=("CORVANE_CALLER=$userspec" "CORVANE_CALLER_HOME=$home")
fi
exec chroot "$root" /usr/bin/env -i LANG=C.UTF-8 TERM=dumb "${vars[@]}" HOME="$home" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  CORVANE_FORCE_ROOT= CORVANE_IN_ROOT=1 sh -c 'cd "$0" && exec "$@"' "$cwd" "${as[@]}" "$@"
INNER
}

ensure() {
  need_root "$@"
  local dir; dir=$(root_dir)
  if [ ! -x "$dir/usr/bin/cmake" ]; then
    # one creator at a time
    mkdir -p "$cache"
    exec 9>"$cache/.lock"; flock 9
    [ -x "$dir/usr/bin/cmake" ] || create_root "$dir"
    flock -u 9
  fi
  echo "$dir"
}

cmd="${1:-}"; shift || true
case "$cmd" in
  ensure) ensure ;;
  path) root_dir ;;
  run)
    [ $# -gt 0 ] || die "usage: $0 run CMD [ARG...]"
    dir=$(ensure)
    CORVANE_AS_CALLER=1 in_root "$dir" "$@" ;;
  *) die "usage: $0 ensure | path | run CMD [ARG...]" ;;
esac
