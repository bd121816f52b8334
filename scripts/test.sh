#!/bin/sh
# Builds Velmora with the tests, makes the Debian package (which a test reads),
# and runs every test, headless.
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
# The tests build in BUILD_DIR as a Debug build (with the extra options: CI adds
# the sanitizers). The package is what users install: a Release build of the
# programs alone, without sanitizers, made in BUILD_DIR-package. It is made a
# second time, later, with the sources seen through a link and the build in
# folders of their own, and kept as BUILD_DIR-package/again/: the package test
# checks that both have the same bytes.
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

# package SOURCE_DIR BUILD_DIR [extra cmake options...]
package() {
    source=$1
    tree=$2
    shift 2
    cmake -S "$source" -B "$tree" "$@" \
        -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
    cmake --build "$tree" -j"$(nproc)" --target package
}
if command -v dpkg-shlibdeps >/dev/null; then
    package . "$PACKAGE" "$@"
    AGAIN=$(mktemp -d)
    trap 'rm -rf "$AGAIN"' EXIT
    ln -s "$(pwd)" "$AGAIN/source"
    (umask 077 && package "$AGAIN/source" "$AGAIN/build" "$@")
    rm -rf "$PACKAGE/again"
    mkdir "$PACKAGE/again"
    cp "$AGAIN"/build/velmora_*.deb "$PACKAGE/again/"
    rm -rf "$AGAIN"
fi
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
