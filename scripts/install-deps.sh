#!/usr/bin/env bash
# Installs every Debian package Kestro needs to build, test and benchmark.
# Idempotent: asks apt only for what is missing, and refreshes the package lists only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang ccache
  libwxgtk3.2-dev
  libcurl4-openssl-dev nettle-dev libzip-dev zlib1g-dev libpcre2-dev
  libspdlog-dev libfmt-dev libcpp-httplib-dev libssl-dev libsqlite3-dev sqlite3
  libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  xvfb xauth fonts-dejavu-core fonts-wqy-microhei tinyproxy openssl time
  dovecot-imapd libgmime-3.0-dev
  chromium chromium-driver
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
