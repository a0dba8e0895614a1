#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: apt-get skips what is
# already there.
#
#   bash scripts/setup.sh                 the build tools and every group (what the tests need)
#   bash scripts/setup.sh render harmony  the build tools and the groups named
#
# A group is a list in scripts/packages.d/<group>.txt, one package per line (# starts a comment).
set -euo pipefail

groups_dir="$(dirname "$0")/packages.d"

# What any build needs: the compiler, CMake, Ninja and pkg-config.
packages=(build-essential cmake ninja-build pkg-config)

if [ "$#" -eq 0 ]; then
  lists=("$groups_dir"/*.txt)
else
  lists=()
  for group in "$@"; do
    if [ ! -f "$groups_dir/$group.txt" ]; then
      echo "setup: no package group '$group'; the groups are:" \
        "$(cd "$groups_dir" && ls -- *.txt | sed 's/\.txt$//' | tr '\n' ' ')" >&2
      exit 2
    fi
    lists+=("$groups_dir/$group.txt")
  done
fi
for list in "${lists[@]}"; do
  [ -e "$list" ] || continue
  while read -r pkg _; do
    [ -n "$pkg" ] && [ "${pkg#\#}" = "$pkg" ] && packages+=("$pkg")
  done <"$list"
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for pkg in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
  echo "setup: all $(printf '%s\n' "${packages[@]}" | sort -u | wc -l) packages present"
fi
