#!/bin/sh
# Builds Velmora and starts it with a sample partner folder handed over, so the
# whole job can be tried: press Burn, watch the progress, then Exit (which removes
# the sample folder, as it removes a partner's folder). Without an optical drive
# the disc is an image file, ~/velmora-disc.iso (set VELMORA_IMAGE_RECORDERS to change it).
#
# Without a display (no DISPLAY, no WAYLAND_DISPLAY) Velmora runs on a virtual
# display instead and the job runs by itself, as a person would run it; the
# script then prints what happened, the image's files and where the screenshots
# of the window are (scripts/burn-headless.sh).
set -e
cd "$(dirname "$0")/.."

HEADLESS=""
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
    HEADLESS=1
    for tool in Xvfb xdotool scrot xorriso; do
        if ! command -v "$tool" >/dev/null; then
            echo "No display, and $tool is missing to run Velmora on a virtual display: run sh scripts/install-deps.sh first." >&2
            exit 1
        fi
    done
    echo "No display: Velmora will run on a virtual display (Xvfb) and burn the sample folder by itself."
fi

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
cmake --build build-run -j"$(nproc)"
PROGRAM=build-run/velmora

if [ -z "$VELMORA_IMAGE_RECORDERS" ] && { [ -n "$HEADLESS" ] || ! ls /dev/sr* >/dev/null 2>&1; }; then
    export VELMORA_IMAGE_RECORDERS="$HOME/velmora-disc.iso"
    echo "Velmora writes the disc image $VELMORA_IMAGE_RECORDERS"
fi
# The folders that will hold the images must exist.
OLD_IFS=$IFS
IFS=:
for image in $VELMORA_IMAGE_RECORDERS; do
    mkdir -p "$(dirname "$image")"
done
IFS=$OLD_IFS

# The sample: this project's documents and resources, and a large file (a hole,
# so it costs no disk space) that makes the burn last long enough to watch.
SAMPLE_PARENT=$(mktemp -d)
trap 'rm -rf "$SAMPLE_PARENT"' EXIT
SAMPLE="$SAMPLE_PARENT/Sample Partner Folder"
mkdir -p "$SAMPLE"
cp -r README.md docs resources "$SAMPLE/"
truncate -s 256M "$SAMPLE/Large file.bin"

if [ -n "$HEADLESS" ]; then
    sh scripts/burn-headless.sh "$PROGRAM" "$SAMPLE" "$PWD/build-run/screenshots"
    exit
fi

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
