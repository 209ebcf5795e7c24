#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev
  zlib1g-dev libjsoncpp-dev libuchardet-dev libtidy-dev libtinyxml-dev
  unzip zip python3 libxml2-utils time
  clang libclang-rt-14-dev
  epubcheck default-jre-headless default-jdk-headless
  libwxgtk3.2-dev xvfb xauth xdotool x11-apps imagemagick openbox
  libx11-dev procps libseccomp-dev
  poppler-utils wkhtmltopdf fonts-droid-fallback
  calibre
  libmobi-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
