#!/usr/bin/env bash
# Installs the Debian packages Quillmar needs to build, run and test, and only those missing.
# Runs as root on a fresh Debian 12 machine (apt-get update once, then apt-get install -y).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libspdlog-dev
  adwaita-icon-theme xvfb xauth x11-utils xdotool imagemagick libx11-dev libxtst-dev dbus-daemon
  curl clang libclang-rt-14-dev
  # The Windows build: mingw-w64 (posix threads), Wine to run its tests, and dpkg-source to
  # unpack the cpp-httplib source package.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev xz-utils
)
if [[ "${1:-}" == "--bench" ]]; then
  # perf: bench/bridge_bench.sh PROFILE=1 samples where the round trips spend their time.
  packages+=(surf strace linux-perf)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
