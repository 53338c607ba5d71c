#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git zip unzip lld
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libgtk-3-dev
  libtinyxml2-dev zlib1g-dev libdeflate-dev liblzo2-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libfmt-dev libxxhash-dev libpng-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light openssl python3 curl
  xvfb xauth trayer xdotool xclip imagemagick x11-utils libx11-dev
  libwebkit2gtk-4.0-37 libwebkit2gtk-4.0-dev fonts-dejavu-core
  python3-pil groff-base
  liblzo2-2 lzop
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
