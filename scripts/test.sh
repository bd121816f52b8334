#!/bin/sh
# Builds Velmora with the tests, makes the Debian package (which a test reads),
# and runs every test, headless.
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
# The tests build in BUILD_DIR as a Debug build (with the extra options: CI adds
# the sanitizers). The package is what users install: a Release build of the
# programs alone, without sanitizers, made in BUILD_DIR-package.
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ $# -gt 0 ] && shift
case $BUILD in
    /*) PACKAGE=$BUILD-package ;;
    *) PACKAGE=$(pwd)/$BUILD-package ;;
esac
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_PACKAGE_DIR="$PACKAGE" "$@"
cmake --build "$BUILD" -j"$(nproc)"
if command -v dpkg-shlibdeps >/dev/null; then
    cmake -S . -B "$PACKAGE" "$@" \
        -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
    cmake --build "$PACKAGE" -j"$(nproc)" --target package
fi
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
