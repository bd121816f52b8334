#!/bin/sh
# Builds Velmora with the tests and runs them all, headless.
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug "$@"
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
