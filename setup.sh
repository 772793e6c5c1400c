#!/usr/bin/env bash
# Installs every system package the build needs, then configures and builds
# the library, its tests and its benchmarks in build/.
# Run as root (it calls apt-get). Extra arguments go to the CMake configure
# step, e.g. ./setup.sh -DIDX_SANITIZE=address,undefined.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR="${IDX_BUILD_DIR:-build}"

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libroaring-dev libpugixml-dev libsqlite3-dev liblzma-dev libisal-dev zlib1g-dev
  libcurl4-openssl-dev libarchive-dev libssl-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev curl python3
  clang libclang-rt-14-dev clang-format
)
if [ "${IDX_SKIP_APT:-0}" != 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${packages[@]}"
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
