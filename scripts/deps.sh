#!/usr/bin/env bash
# Installs the Debian 12 packages Taluvo needs, only those missing (quiet and quick when all are there).
#   scripts/deps.sh run    what building and running the program needs
#   scripts/deps.sh test   that, and what the tests need (test peers, fixture makers, fuzzing)
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev qt6-svg-dev
  libpulse-dev libsndfile1-dev libsamplerate0-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libfluidsynth-dev timgm6mb-soundfont
  libcdio-dev libcdio-paranoia-dev
  libsqlite3-dev
  fonts-dejavu-core
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils
  xvfb xauth xdotool x11-utils imagemagick libsm-dev libice-dev
  sox ffmpeg
  clang libclang-rt-14-dev
  desktop-file-utils appstream man-db dpkg-dev file lintian
  dbus-daemon dbus-bin playerctl at-spi2-core python3-pyatspi
  weston qt6-wayland
)

want=("${run_packages[@]}")
if [ "${1:-run}" = test ]; then want+=("${test_packages[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
