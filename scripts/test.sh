#!/bin/sh
# Builds Velmora with the tests, makes the Debian package (which a test reads),
# and runs every test, headless.
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug "$@"
cmake --build "$BUILD" -j"$(nproc)"
if command -v dpkg-shlibdeps >/dev/null; then
    cmake --build "$BUILD" --target package
fi
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
