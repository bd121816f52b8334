#!/bin/sh
# Builds Velmora and starts it with a sample partner folder handed over, so the
# whole job can be tried: press Burn, watch the progress, then Exit (which removes
# the sample folder, as it removes a partner's folder). Without an optical drive
# the disc is an image file, ~/velmora-disc.iso (set VELMORA_IMAGE_RECORDERS to change it).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
cmake --build build-run -j"$(nproc)"
PROGRAM=build-run/velmora

if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
    echo "No display: start Velmora from a desktop session (or under xvfb-run)." >&2
    exit 1
fi
if [ -z "$VELMORA_IMAGE_RECORDERS" ] && ! ls /dev/sr* >/dev/null 2>&1; then
    export VELMORA_IMAGE_RECORDERS="$HOME/velmora-disc.iso"
    echo "No optical drive found: Velmora writes the disc image $VELMORA_IMAGE_RECORDERS"
fi
# The folders that will hold the images must exist.
OLD_IFS=$IFS
IFS=:
for image in $VELMORA_IMAGE_RECORDERS; do
    mkdir -p "$(dirname "$image")"
done
IFS=$OLD_IFS

SAMPLE="$(mktemp -d)/Sample Partner Folder"
mkdir -p "$SAMPLE"
cp -r README.md docs resources "$SAMPLE/"

"$PROGRAM/velmora" &
VELMORA=$!
# Hand the folder over as soon as Velmora listens.
for _ in $(seq 100); do
    if "$PROGRAM/velmora-send" "$SAMPLE" 2>/dev/null; then
        echo "Handed over: $SAMPLE"
        break
    fi
    sleep 0.2
done
wait $VELMORA
