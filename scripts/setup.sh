#!/usr/bin/env bash
# Installs, idempotently, every Debian package Quellix needs to build, run and test.
# Run as root on Debian 12. Skips apt entirely when everything is present already.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev openssl ca-certificates curl
  libpugixml-dev nlohmann-json3-dev
  libsnmp-dev snmpd
  libpcap-dev libmnl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libmaxminddb-dev
  iproute2 tzdata locales fonts-dejavu-core fonts-wqy-microhei fonts-noto-color-emoji
  xvfb xauth x11-utils xdotool trayer openbox libx11-dev libxcb1-dev libx11-xcb-dev dbus dbus-x11
  tint2
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring
  python3 python3-aiosmtpd libcap2-bin procps psmisc
  dpkg-dev desktop-file-utils appstream
  clang-14 libclang-rt-14-dev mold
  libbpf-dev linux-libc-dev qt6-translations-l10n
)

missing=()
for p in "${PACKAGES[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Tests set their own locales; make sure the ones they use exist.
# (The list is read whole: `grep -q` on a pipe can kill the writer with SIGPIPE.)
if command -v locale-gen >/dev/null && [[ $'\n'$(locale -a 2>/dev/null)$'\n' != *$'\n'de_DE.utf8$'\n'* ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    sed -i -E 's/^# *(en_US.UTF-8|de_DE.UTF-8|fr_FR.UTF-8) UTF-8/\1 UTF-8/' /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
