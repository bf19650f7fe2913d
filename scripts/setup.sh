#!/usr/bin/env bash
# Installs Debian 12's packages for Kavelo (when missing), then configures and builds it.
# Usage: scripts/setup.sh [build-dir]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}

packages=(
    build-essential cmake ninja-build pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libgl-dev libxkbcommon-dev libfontconfig-dev
    libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxcb-shm0-dev libxcb-xtest0-dev
    libxcb-xfixes0-dev libxcb-randr0-dev libxcb-shape0-dev libxcb-res0-dev
    libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-chi-tra
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libgif7
    libbenchmark-dev
    xvfb xauth x11-utils xdotool xclip openbox trayer xcompmgr fonts-wqy-microhei fonts-dejavu-core
    pulseaudio ffmpeg
    qt6-qpa-plugins qt6-image-formats-plugins
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KAVELO_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}"
cmake --build "$build" --parallel "$(nproc)"
