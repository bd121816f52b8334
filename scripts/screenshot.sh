#!/bin/sh
# Writes docs/screenshot.png: the main window as it starts, under the default skin,
# with one image-file recorder, then docs/screenshot-burning.png and docs/screenshot-done.png
# around a burn to that recorder. Run after a build: scripts/screenshot.sh [BUILD_DIR]
set -e
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DISCS=$(mktemp -d)
trap 'rm -rf "$DISCS"' EXIT
VELMORA_PROGRAM_DIR="$PWD/$BUILD/velmora" VELMORA_IMAGE_RECORDERS="$DISCS/disc.iso" \
    QT_QPA_PLATFORM=offscreen "$BUILD/tests/dialog/velmora-screenshot" docs/screenshot.png
echo "wrote docs/screenshot.png"
VELMORA_PROGRAM_DIR="$PWD/$BUILD/velmora" VELMORA_IMAGE_RECORDERS="$DISCS/disc.iso" \
    QT_QPA_PLATFORM=offscreen "$BUILD/tests/burn/velmora-burnshots" docs/screenshot-burning.png docs/screenshot-done.png
echo "wrote docs/screenshot-burning.png and docs/screenshot-done.png"
