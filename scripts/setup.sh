#!/usr/bin/env bash
# Installs Debian 12's packages for Kavelo (when missing), then configures (once) and builds it.
# Usage: scripts/setup.sh [build-dir [target...]]   (default: build, every target; KAVELO_BUILD_JOBS
# sets the parallel jobs, default one per core; KAVELO_CMAKE_OPTIONS adds options to the first configure)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")

packages=(
    build-essential cmake ninja-build pkg-config ccache lld
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libgl-dev libxkbcommon-dev libfontconfig-dev
    libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxcb-shm0-dev libxcb-xtest0-dev
    libxcb-xfixes0-dev libxcb-randr0-dev libxcb-shape0-dev libxcb-res0-dev libxcb-damage0-dev libxcb-composite0-dev
    libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-chi-tra
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libgif7
    libbenchmark-dev
    xvfb xauth x11-utils xdotool xclip xterm less openbox trayer xcompmgr fonts-wqy-microhei fonts-dejavu-core
    libfuse3-dev fuse3
    pulseaudio ffmpeg valgrind dbus-daemon
    qt6-qpa-plugins qt6-image-formats-plugins qt6-translations-l10n
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)
# One query for all: a launch on a set-up machine should not wait for forty.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
    grep -qx "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
# ccache keys on paths relative to the checkout and not on the build folder, so a clone in another
# folder (or a fresh build folder inside it) finds what an earlier build compiled. The cost: objects
# taken from the cache name the earlier build's folder in their debug information.
command -v ccache >/dev/null \
    && launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=$top;CCACHE_NOHASHDIR=true;ccache")
# A configured tree reconfigures itself when a CMakeLists.txt changes.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KAVELO_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" ${KAVELO_CMAKE_OPTIONS:-}
fi
target_args=()
[ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
cmake --build "$build" --parallel "${KAVELO_BUILD_JOBS:-$(nproc)}" "${target_args[@]}"
