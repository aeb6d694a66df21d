#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config libcli11-dev
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 qt6-qpa-plugins
  libsqlite3-dev sqlite3 libshp-dev
  libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 xvfb xauth python3 python3-dbfread python3-dbus
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
