#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need that this
# machine lacks. Safe to run again: it installs nothing that is present.
#   scripts/setup.sh [PACKAGE...]           also the named packages (for bench/run.sh)
#   scripts/setup.sh --tool-only [PACKAGE...]  only what building kvtiff needs (scripts/run.sh)
set -euo pipefail

# What a plain build of the plug-in and the kvtiff command needs (libtiff:
# the command's reading of files the plug-in's reader refuses; libdeflate:
# --png-compression small).
packages=(cmake ninja-build g++ zlib1g-dev libtiff-dev libdeflate-dev pkgconf)
if [ "${1:-}" = --tool-only ]; then
  shift
else
  packages+=(
    clang clang-format libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libpng-dev libtiff-tools python3-pil imagemagick
    ffmpeg pkgconf dpkg-dev
    procps util-linux
    # the farm test: a Slurm cluster in namespaces; GNU parallel for the recipe without one
    slurm-wlm munge iproute2 parallel
    libmlt-dev libmlt++-dev melt
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
    gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
  )
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
