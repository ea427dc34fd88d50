#!/usr/bin/env bash
# Installs the Debian packages Quillmar needs, and only those missing, by group:
#   scripts/install-deps.sh run     building and running the Linux launcher (make run)
#   scripts/install-deps.sh         everything: the above, the tests, the Windows build and the
#                                   fuzzer (make test, make windows, make fuzz)
#   scripts/install-deps.sh --bench everything and the benchmarks' peers (make bench)
# Runs as root on a fresh Debian 12 machine (apt-get update once, then apt-get install -y).
set -euo pipefail

# make run: the launcher and lan-server built, staged and started; without a display, run.sh's
# private Xvfb and session bus, its wait for the page (curl), its screenshot and blank check
# (ImageMagick, which also makes the hicolor icons in every Linux build) and the window it finds
# to close (x11-utils; libx11-dev for x11-close-window).
run_packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev
  adwaita-icon-theme xvfb xauth x11-utils imagemagick curl libx11-dev dbus-daemon
)
# make test, make windows, make fuzz: GoogleTest, the benchmarks' libraries (built with the
# tests), real input for the end-to-end tests, clang's libFuzzer, and the Windows build:
# mingw-w64 (posix threads), Wine to run its tests, and dpkg-source to unpack the cpp-httplib
# source package.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev libspdlog-dev
  xdotool libxtst-dev
  clang libclang-rt-14-dev
  # NSIS for the Windows setup program, the font of the product's name on its pages' pictures,
  # and openssl with osslsigncode for the test downloads signed by someone other than Microsoft.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev xz-utils
  nsis fonts-dejavu-core openssl osslsigncode
  # The Linux package and its tests (cmake/linux_package.cmake): file and dpkg-dev's
  # dpkg-shlibdeps let CPack derive the package's dependencies; lintian, desktop-file-validate and
  # appstreamcli check what it installs.
  file lintian desktop-file-utils appstream
)
# perf: bench/bridge_bench.sh PROFILE=1 samples where the round trips spend their time.
bench_packages=(surf strace linux-perf)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: install-deps.sh [run | --bench]" >&2; exit 2 ;;
esac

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
