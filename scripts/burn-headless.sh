#!/bin/sh
# Runs Velmora's main job on a virtual display (Xvfb) as a person would: starts
# Velmora, hands a folder over with velmora-send, presses Burn, answers the
# completion box, presses Exit, and says what happened, with screenshots of the
# window during and after the burn and the listing of the disc image.
#
#   scripts/burn-headless.sh PROGRAM_FOLDER PARTNER_FOLDER SCREENSHOT_FOLDER
#
# What Velmora said is read from its log (every message box's text, each job's
# end and its cause). It exits 0 only when the disc was burned and everything
# after went as it should; on any failure it prints the cause, keeps Velmora's
# log in SCREENSHOT_FOLDER and says so; whenever Velmora showed a box, its
# text and the job's cause come with the failure.
#
# VELMORA_IMAGE_RECORDERS must name one image file: the disc. Needs Xvfb,
# xdotool, scrot and xorriso (scripts/install-deps.sh installs them).
set -e
PROGRAM=$1
PARTNER=$2
SHOTS=$3
IMAGE=$VELMORA_IMAGE_RECORDERS
if [ $# -ne 3 ] || [ -z "$IMAGE" ]; then
    echo "usage: VELMORA_IMAGE_RECORDERS=IMAGE $0 PROGRAM_FOLDER PARTNER_FOLDER SCREENSHOT_FOLDER" >&2
    exit 2
fi
mkdir -p "$SHOTS"
WORK=$(mktemp -d)
XVFB=""
VELMORA=""
finish() {
    [ -n "$VELMORA" ] && kill "$VELMORA" 2>/dev/null
    [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
    rm -rf "$WORK"
}
trap finish EXIT

fail() {
    echo "Failed: $*" >&2
    # Whatever went wrong, what Velmora's boxes said and why come with it.
    if [ -s "$WORK/velmora.log" ] && box_said; then
        echo "Velmora said:" >&2
        boxes_said | sed 's/^/  /' >&2
        causes=$(failure_causes)
        if [ -n "$causes" ]; then
            echo "Why:" >&2
            echo "$causes" | sed 's/^/  /' >&2
        fi
    fi
    if [ -n "${WINDOW:-}" ]; then
        shot "$SHOTS/velmora-failed.png" && echo "The window as it was: $SHOTS/velmora-failed.png" >&2
    fi
    if [ -s "$WORK/velmora.log" ]; then
        cp "$WORK/velmora.log" "$SHOTS/velmora.log"
        echo "Velmora's log: $SHOTS/velmora.log" >&2
    fi
    exit 1
}

# What Velmora's message boxes said, one a line, from its log.
boxes_said() {
    sed -n 's/^velmora\.window: Message box "[^"]*": //p' "$WORK/velmora.log"
}
box_said() {
    [ -n "$(boxes_said)" ]
}
# The end of the last job, with its diagnostic, and libburn's and libisofs' words.
failure_causes() {
    grep -E '^velmora\.(burn: Job ended|disc)' "$WORK/velmora.log" | grep -v 'Job ended: 0x00000000' || true
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    tries=$1
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# A screenshot of Velmora's main window (the completion box sits on top of it).
shot() {
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    scrot --overwrite --autoselect "$X,$Y,$WIDTH,$HEIGHT" "$1"
}

# Clicks the middle of a button of the main window. Its place comes from the
# window's layout in dialog units (src/dialog/TessanDlg.cpp: the window is 433
# by 380 units), so it holds whatever the font makes of the units.
click() {
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    xdotool mousemove --sync $((X + WIDTH * $1 / 433)) $((Y + HEIGHT * $2 / 380)) click 1
}
BURN_BUTTON="285 279"  # Burn: 227,266 117x26
EXIT_BUTTON="381 279"  # Exit: 353,266 57x26

# Velmora's windows now on the screen: the main window and, once a job has
# ended, its completion box.
windows() {
    xdotool search --all --onlyvisible --pid "$VELMORA" --name '^[Vv]elmora$' 2>/dev/null || true
}
box_open() {
    [ "$(windows | grep -cvx "$WINDOW")" -gt 0 ]
}
main_window_up() {
    WINDOW=$(windows | head -n 1)
    [ -n "$WINDOW" ]
}

# A display of its own: Xvfb writes the display number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB=$!
wait_for 100 test -s "$WORK/display" || { cat "$WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$WORK/display")
export DISPLAY
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
echo "Virtual display $DISPLAY (Xvfb)"

touch "$WORK/started"
QT_LOGGING_RULES="velmora.*=true" "$PROGRAM/velmora" 2>"$WORK/velmora.log" &
VELMORA=$!
WINDOW=""
wait_for 300 main_window_up || fail "Velmora's window did not appear"
sleep 1 # a box of the start-up comes before the main window is shown
# A box at start-up means Velmora cannot do the job as it is set up.
if box_said; then
    fail "Velmora said at start-up: $(boxes_said | tr '\n' ' ')"
fi
wait_for 300 "$PROGRAM/velmora-send" "$PARTNER" || fail "velmora-send could not hand the folder over"
echo "Handed over: $PARTNER"
sleep 1 # the window draws the folder
shot "$SHOTS/velmora-ready.png"

echo "Pressing Burn"
click $BURN_BUTTON
# While it burns: a screenshot every moment until the completion box appears;
# the one from halfway through is kept.
taken=0
while ! { box_said && box_open; }; do
    taken=$((taken + 1))
    [ "$taken" -le 1200 ] || fail "no completion box within two minutes"
    shot "$WORK/burning-$taken.png"
    sleep 0.1
done
[ "$taken" -gt 0 ] || fail "the completion box appeared before anything of the burn could be seen"
mv "$WORK/burning-$(((taken + 1) / 2)).png" "$SHOTS/velmora-burning.png"
sleep 0.5 # the box draws itself
shot "$SHOTS/velmora-done.png"
SAID=$(boxes_said | tail -n 1)
echo "Velmora says: $SAID"
BOX=$(windows | grep -vx "$WINDOW" | head -n 1)
xdotool windowfocus --sync "$BOX" key Return
box_closed() {
    ! box_open
}
wait_for 100 box_closed || fail "the completion box did not close"
if [ "$SAID" != "Burn completed successfully" ]; then
    fail "the burn did not succeed: $SAID"
fi

echo "Pressing Exit"
click $EXIT_BUTTON
velmora_ended() {
    ! kill -0 "$VELMORA"
}
wait_for 300 velmora_ended || fail "Velmora did not end after Exit"
wait "$VELMORA" || fail "Velmora ended with status $?"
VELMORA=""

if [ -e "$PARTNER" ]; then
    fail "the partner folder $PARTNER is still there after Exit"
fi
echo "Velmora ended; the partner folder was removed, as Exit does."
if [ ! "$IMAGE" -nt "$WORK/started" ]; then
    fail "no new disc image at $IMAGE"
fi
echo
echo "The disc image: $IMAGE ($(du -h "$IMAGE" | cut -f1))"
LC_ALL=C.UTF-8 xorriso -indev "$IMAGE" -pvd_info 2>/dev/null | grep '^Volume Id'
echo "Its files (Joliet tree):"
LC_ALL=C.UTF-8 xorriso -read_fs norock -indev "$IMAGE" -find / -type f 2>/dev/null | sed "s/^'\(.*\)'$/  \1/"
echo
echo "Screenshots of the window:"
echo "  before the burn:  $SHOTS/velmora-ready.png"
echo "  during the burn:  $SHOTS/velmora-burning.png"
echo "  after the burn:   $SHOTS/velmora-done.png"
