#!/bin/sh
# Runs scripts/burn-headless.sh as try-velmora.sh runs it without a display:
# once to an image file that can be written (it must end well and say what
# Velmora said), once to one that cannot (it must stop at once with the cause,
# keep Velmora's log and say where, say what Velmora's box said, and exit
# non-zero).
#   first-run.sh SOURCE_FOLDER PROGRAM_FOLDER
set -u
SOURCE=$1
PROGRAM=$2
for tool in Xvfb xdotool scrot xorriso; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (scripts/install-deps.sh installs it)"
        exit 77
    fi
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The burn journal of these runs.
export XDG_STATE_HOME="$WORK/state"
JOURNAL="$XDG_STATE_HOME/velmora/journal.jsonl"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failures=0
expect() {
    if ! eval "$2"; then
        echo "FAIL ($1): $2"
        failures=$((failures + 1))
    fi
}

# Runs the script for the case $1 with the image $2; its output goes to $WORK/$1/out.
run() {
    mkdir -p "$WORK/$1/partner"
    echo data >"$WORK/$1/partner/a.txt"
    # Large enough (and a hole, so free) that the burn can be watched.
    truncate -s 256M "$WORK/$1/partner/large.bin"
    VELMORA_IMAGE_RECORDERS=$2 sh "$SOURCE/scripts/burn-headless.sh" "$PROGRAM" "$WORK/$1/partner" \
        "$WORK/$1/shots" >"$WORK/$1/out" 2>&1
    status=$?
    echo "---- $1: exit $status"
    cat "$WORK/$1/out"
}

run good "$WORK/disc.iso"
expect good '[ "$status" -eq 0 ]'
expect good 'grep -qx "Velmora says: Burn completed successfully" "$WORK/good/out"'
expect good '[ -s "$WORK/disc.iso" ] && [ ! -e "$WORK/good/partner" ]'
expect good '[ ! -e "$WORK/good/shots/velmora.log" ]'
# The job left its start line and its end line, the end with the image's digest.
expect good '[ "$(wc -l <"$JOURNAL")" -eq 2 ]'
expect good 'head -n 1 "$JOURNAL" | grep -q "\"event\":\"start\""'
expect good 'tail -n 1 "$JOURNAL" | grep -q "\"result\":\"burned and checked\""'
expect good 'tail -n 1 "$JOURNAL" | grep -Eq "\"xxh3-128\":\"[0-9a-f]{32}\""'

# No one may make a folder in /proc: the recorder cannot be opened.
run unwritable /proc/velmora-first-run-test/disc.iso
expect unwritable '[ "$status" -ne 0 ]'
expect unwritable 'grep -q "^Failed: Velmora said at start-up: Failed to initialize recorder - Error:0x" "$WORK/unwritable/out"'
expect unwritable 'grep -qx "Velmora.s log: $WORK/unwritable/shots/velmora.log" "$WORK/unwritable/out"'
expect unwritable 'grep -q "Message box" "$WORK/unwritable/shots/velmora.log"'
# Every failure says what Velmora's boxes said, whatever step noticed it.
expect unwritable 'grep -qx "Velmora said:" "$WORK/unwritable/out"'
expect unwritable 'grep -q "^  Failed to initialize recorder - Error:0x" "$WORK/unwritable/out"'

[ "$failures" -eq 0 ]
