#!/usr/bin/env bash
# Installs every Debian 12 package Korvani needs to build, run and test.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3
  g++ clang-14 libclang-rt-14-dev clang-format clang-tidy
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjack-jackd2-dev jackd2
  pipewire pipewire-bin pipewire-jack
  libasound2-dev libasound2-plugins alsa-utils
  libreaderwriterqueue-dev nlohmann-json3-dev libboost-dev libsndfile1-dev liblo-dev
  liblilv-dev lv2-dev mda-lv2 samplv1-lv2 zynaddsubfx-lv2 avldrums.lv2 calf-plugins so-synth-lv2
  shared-mime-info fonts-dejavu-core
  xvfb xdotool x11-utils sox
  librsvg2-bin desktop-file-utils appstream groff-base dpkg-dev
)
# Add "--bench" for the peer programs the benchmarks compare against.
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=(amsynth jalv mda-lv2 synthv1-lv2 fluidsynth valgrind linux-perf hyperfine stress strace)
  # The LV2 bundles a musician typically has installed: the start-up benchmark runs with them.
  PACKAGES+=(x42-plugins calf-plugins zynaddsubfx-lv2 setbfree drumkv1-lv2 padthv1-lv2 avldrums.lv2 samplv1-lv2)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

# jackd2 asks whether to enable real-time limits; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
