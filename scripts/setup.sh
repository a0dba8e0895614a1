#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: apt-get skips what is
# already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  binutils pkg-config
)
# Optional groups, added by the parts of the project that need them.
for extra in "$(dirname "$0")"/packages.d/*.txt; do
  [ -e "$extra" ] || continue
  while read -r pkg _; do
    [ -n "$pkg" ] && [ "${pkg#\#}" = "$pkg" ] && packages+=("$pkg")
  done <"$extra"
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done

# Packages of another architecture (name:arch) need that architecture known to dpkg before the
# package lists are read.
foreign=()
for pkg in "${missing[@]}"; do
  case "$pkg" in
    *:*) foreign+=("${pkg##*:}") ;;
  esac
done
for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "setup: adding the $arch architecture"
    $SUDO dpkg --add-architecture "$arch"
  fi
done

if [ "${#missing[@]}" -gt 0 ] || [ "${TRELM_SETUP_UPDATE:-0}" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
else
  echo "setup: all ${#packages[@]} packages present"
fi
