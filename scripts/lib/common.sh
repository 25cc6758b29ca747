# Shared by the scripts in this folder: installs what is missing, configures and builds.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev libopengl-dev libvulkan-dev
    libqt6svg6
    libfreeimage-dev libseccomp-dev libtiff-dev libopenexr-dev zlib1g-dev libpng-dev libwebp-dev
    liblcms2-dev libxcb1-dev colord-data icc-profiles-free libgs-common xvfb
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-format desktop-file-utils
    clang libclang-rt-14-dev
    qt6-base-private-dev
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs only the packages that are not installed yet; a second run installs nothing.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! as_root apt-get install -y --no-install-recommends "${missing[@]}"; then
        as_root apt-get update
        as_root apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# configure DIR [cmake options...]: configures only when the cache is missing.
configure() {
    local dir="$1"
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    fi
}

# configure_and_build DIR [cmake options...]: configures as above and builds everything.
configure_and_build() {
    configure "$@"
    cmake --build "$1" --parallel "$(nproc)"
}
