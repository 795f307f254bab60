#!/usr/bin/env bash
# Screenshots of the real program's window under Xvfb, one per row of screens.txt:
#   screens.sh LAUNCHER IDENTIFIER TABLE OUTDIR FAKE_MODRINTH LAUNCH_WORLD [ROW]
# With ROW, only that row runs (ctest runs each row as a test of its own, side by side, each on its own X
# server); its picture is then told from the "home" picture already in OUTDIR, which the "home" row's test
# made first in the same run.
# Each row starts the real dalvo-launcher with a private HOME at the row's address fragment
# (DALVO_START_FRAGMENT): its data folder gets the row's settings.json and the files of the row's fixture
# (screens/<fixture>/data; screens/<fixture>/home goes into the private HOME), and the fixture's loopback stand-ins run beside it (screens_row.sh). Once the
# window shows the page, the row's steps run (clicks and keys by xdotool, waits for the program's answers);
# after each action the picture of the screen (ImageMagick) is taken once it has stopped changing, and it
# must not be blank (many colours). Each kept picture (the row's last one, and any its "shot" steps name)
# must differ plainly from the picture before the row's first action and from the same run's "home"
# picture: it shows its own state. The pictures stay in OUTDIR. The program runs in a network namespace of its own where only the loopback
# device exists, so nothing it does (server pings, update checks) leaves the machine.
set -u
LAUNCHER=$1
ID=$2
TABLE=$3
OUT=$4
FAKE_MODRINTH=${5:-}
LAUNCH_WORLD=${6:-}
ONLY=${7:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
mkdir -p "$OUT"

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
    exit 1
}

# Every outside service of the program points at a closed loopback port; a private network namespace with
# only the loopback device, where the system allows one, also keeps host-name look-ups at home.
export DALVO_ENDPOINTS_FILE="$(cd "$(dirname "$0")" && pwd)/loopback-endpoints.json"
ISOLATE=()
if unshare -rn ip link set lo up 2>/dev/null; then
    ISOLATE=(env ROW_LOOPBACK=1 unshare -rn)
else
    echo "no private network namespace with a loopback device here: rows run on the host's 127.0.0.1"
fi

start_xvfb
echo "Xvfb on $DISPLAY"

# Mapped top-level windows titled "Dalvo Launcher" at least 900 px wide: "ID WIDTH HEIGHT" lines.
main_windows() {
    xwininfo -root -children 2>/dev/null | grep '"Dalvo Launcher"' | awk '{print $1}' | while read -r id; do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q "IsViewable" <<<"$info" || continue
        w=$(awk '/ Width:/{print $2}' <<<"$info")
        h=$(awk '/ Height:/{print $2}' <<<"$info")
        [ "${w:-0}" -ge 900 ] && echo "$id $w $h"
    done
}
has_window() { [ "$(main_windows | wc -l)" -ge 1 ]; }
no_window() { [ "$(xwininfo -root -children | grep -c '"Dalvo Launcher"')" -eq 0 ]; }

# shoot FILE: the picture of the screen, cropped to the window, as a PNG; passes when the page has stopped
# changing (two pictures in a row alike) and the picture holds enough colours. The working pictures are
# uncompressed; the parts that move on their own (the row's "still" steps) are blanked in the copy that
# the steadiness check compares.
shoot() {
    local dest=$1
    convert x:root -crop "${W}x${H}+${WX}+${WY}" +repage -write "$WORK/now.ppm" \
        -fill black ${STILL[@]+"${STILL[@]}"} "$WORK/now-still.ppm" 2>/dev/null || return 1
    if [ -f "$WORK/prev.ppm" ]; then
        diff=$(compare -metric AE -fuzz 2% "$WORK/prev-still.ppm" "$WORK/now-still.ppm" null: 2>&1) || true
        diff=${diff%% *}
        if [ "${diff%.*}" -lt 200 ] 2>/dev/null; then
            colors=$(convert "$WORK/now.ppm" -format "%k" info:)
            if [ "${colors:-0}" -gt 64 ]; then
                convert "$WORK/now.ppm" "PNG24:$dest" || return 1
                rm -f "$WORK/prev.ppm"
                return 0
            fi
        fi
    fi
    mv "$WORK/now.ppm" "$WORK/prev.ppm"
    mv "$WORK/now-still.ppm" "$WORK/prev-still.ppm"
    return 1
}

# The window's place and the page's place in it (client-side decorations may add an equal margin on every
# side of the 1180x720 page).
place_window() {
    read -r WID W H <<<"$(main_windows | head -n1)"
    read -r WX WY <<<"$(xwininfo -id "$WID" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}')"
    M=$(( (W - 1180) / 2 ))
    [ $M -ge 0 ] || M=0
    PX=$((WX + M))
    PY=$((WY + M))
}

# answered COMMAND: the program's log shows an answer to COMMAND (its debug messages are on).
answered() { grep -q "command $1 ok" "$WORK/$name.log"; }

# differs A B: the share of pixels (in per mille) that differ plainly between two pictures of one size,
# leaving out the row's moving parts.
differs() {
    local ae
    convert "$1" -fill black ${STILL[@]+"${STILL[@]}"} "$WORK/cmp-a.png"
    convert "$2" -fill black ${STILL[@]+"${STILL[@]}"} "$WORK/cmp-b.png"
    ae=$(compare -metric AE -fuzz 8% "$WORK/cmp-a.png" "$WORK/cmp-b.png" null: 2>&1) || true
    ae=${ae%% *}
    ae=${ae%.*}
    echo $(( ${ae:-0} * 1000 / (W * H) ))
}

# step WORDS...: one action of a row.
#   wait COMMAND        until the program has answered COMMAND (generous deadline)
#   still X Y W H       that part of the page moves on its own (the home hero's landscape): the steadiness
#                       checks of the row leave it out
#   click X Y           a click at X,Y of the 1180x720 page, then a steady picture
#   wheel X Y N         N turns of the mouse wheel (down) at X,Y of the page, then a steady picture
#   key KEYS...         keys (xdotool names), then a steady picture
#   shot NAME           keeps the picture at this point as NAME.png too (the row's own name is its last one)
step() {
    case "$1" in
        wait)
            wait_until 300 answered "$2" || fail "$name: no answer to $2"
            LAST="" ;;
        click)
            [ -f "$WORK/before.png" ] || cp "$WORK/start.png" "$WORK/before.png"
            xdotool mousemove $((PX + $2)) $((PY + $3)) click 1 || fail "$name: xdotool failed"
            wait_until 120 shoot "$WORK/step.png" || fail "$name: no steady picture after: $*"
            LAST="$WORK/step.png" ;;
        wheel)
            [ -f "$WORK/before.png" ] || cp "$WORK/start.png" "$WORK/before.png"
            xdotool mousemove $((PX + $2)) $((PY + $3)) || fail "$name: xdotool failed"
            for _ in $(seq "$4"); do xdotool click 5; done
            wait_until 120 shoot "$WORK/step.png" || fail "$name: no steady picture after: $*"
            LAST="$WORK/step.png" ;;
        key)
            [ -f "$WORK/before.png" ] || cp "$WORK/start.png" "$WORK/before.png"
            shift
            xdotool windowfocus --sync "$WID" key "$@" || fail "$name: xdotool failed"
            wait_until 120 shoot "$WORK/step.png" || fail "$name: no steady picture after: key $*"
            LAST="$WORK/step.png" ;;
        shot)
            keep "$2" ;;
        *) fail "$name: unknown step: $*" ;;
    esac
}

# keep NAME: keeps the row's picture as OUTDIR/NAME.png: the steady one after the last action, or a fresh
# one after a wait. It must differ plainly from the picture before the row's first action (when there was
# one) and from this run's "home" picture.
keep() {
    local shot=$1 d msg
    if [ -z "$LAST" ]; then
        rm -f "$WORK/prev.ppm"
        wait_until 120 shoot "$WORK/step.png" || fail "$shot: no steady picture ($colors colours)"
        LAST="$WORK/step.png"
    fi
    cp "$LAST" "$OUT/$shot.png"
    msg="$shot: $OUT/$shot.png ($colors colours"
    if [ -f "$WORK/before.png" ]; then
        d=$(differs "$WORK/before.png" "$OUT/$shot.png")
        msg="$msg, ${d}‰ changed by the steps"
        [ "$d" -ge 20 ] || fail "$shot: the steps did not change the picture plainly (${d}‰ of the pixels)"
    fi
    if [ "$shot" != home ] && { [ -f "$WORK/home-ran" ] || { [ -n "$ONLY" ] && [ -f "$OUT/home.png" ]; }; }; then
        d=$(differs "$OUT/home.png" "$OUT/$shot.png")
        msg="$msg, ${d}‰ unlike home"
        [ "$d" -ge 20 ] || fail "$shot: the picture is hardly unlike the home picture (${d}‰ of the pixels)"
    fi
    [ "$shot" = home ] && touch "$WORK/home-ran"
    shots=$((shots + 1))
    echo "$msg; row at $((SECONDS - row_t0)) s)"
}

trim() { local v=$1; v=${v#"${v%%[![:space:]]*}"}; printf '%s' "${v%"${v##*[![:space:]]}"}"; }
n=0
shots=0
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|'#'*) continue ;; esac
    IFS='|' read -r f_name f_frag f_seed f_fix f_steps <<<"$line"
    name=$(trim "$f_name")
    frag=$(trim "$f_frag")
    seed=$(trim "${f_seed:-}")
    fixture=$(trim "${f_fix:-}")
    steps=$(trim "${f_steps:-}")
    [ -n "$name" ] && [ -n "$frag" ] || fail "bad row: $line"
    [ -z "$ONLY" ] || [ "$name" = "$ONLY" ] || continue
    n=$((n + 1))
    row_t0=$SECONDS
    test -S "/tmp/.X11-unix/X${DISPLAY#:}" || fail "$name: the X server's socket file is gone"
    H0="$WORK/home-$name"
    D="$H0/.local/share/$ID"
    mkdir -p "$H0/run" "$D" && chmod 700 "$H0/run"
    FIX=""
    if [ -n "$fixture" ]; then
        FIX="$HERE/screens/$fixture"
        [ -d "$FIX" ] || fail "$name: no fixture folder $FIX"
        [ -d "$FIX/data" ] && cp -R "$FIX/data/." "$D/"
        [ -d "$FIX/home" ] && cp -R "$FIX/home/." "$H0/"
    fi
    [ -n "$seed" ] && printf '%s\n' "$seed" >"$D/settings.json"
    rm -f "$WORK/prev.ppm" "$WORK/before.png" "$WORK/start.png"
    STILL=()
    IFS=';' read -r -a acts <<<"$steps"
    # A start that could not open the display (seen now and then on a loaded machine, the X server
    # answering again right after) is tried again, up to three times in all.
    for attempt in 1 2 3; do
        wait_until 30 x_answers || fail "$name: the X server does not answer"
        env -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
            HOME="$H0" XDG_RUNTIME_DIR="$H0/run" NO_AT_BRIDGE=1 DALVO_START_FRAGMENT="$frag" G_MESSAGES_DEBUG=dalvo \
            "${ISOLATE[@]}" bash "$HERE/screens_row.sh" "$LAUNCHER" "$FIX" "$FAKE_MODRINTH" "$LAUNCH_WORLD" \
            </dev/null >"$WORK/$name.log" 2>&1 &
        pid=$!
        PIDS+=($pid)
        alive_or_window() { has_window || ! kill -0 "$pid" 2>/dev/null; }
        wait_until 180 alive_or_window
        has_window && break
        # Why there is no window, for the log: the program ended (its last lines), or it runs without one
        # (the windows the X server has). Either way the row starts again, up to three times in all.
        if kill -0 "$pid" 2>/dev/null; then
            echo "$name: the program runs but its window did not map within 180 s (attempt $attempt); the X server's windows:"
            xwininfo -root -children 2>&1 | tail -n 8
            kill "$pid" 2>/dev/null
        else
            echo "$name: the program ended before its window mapped (attempt $attempt); its last lines:"
        fi
        wait "$pid" 2>/dev/null
        tail -n 15 "$WORK/$name.log"
        wait_until 30 no_window || true
    done
    has_window || fail "$name: the window did not map in three starts"
    place_window
    # "still" steps hold for the whole row, its first picture too.
    for act in "${acts[@]}"; do
        act=$(trim "$act")
        case "$act" in still\ *) ;; *) continue ;; esac
        read -r _ sx sy sw sh <<<"$act"
        STILL+=(-draw "rectangle $((M + sx)),$((M + sy)) $((M + sx + sw - 1)),$((M + sy + sh - 1))")
    done
    colors=0
    wait_until 120 shoot "$WORK/start.png" || fail "$name: no steady picture with enough colours ($colors colours)"
    LAST="$WORK/start.png"
    for act in "${acts[@]}"; do
        act=$(trim "$act")
        case "$act" in ''|still\ *) continue ;; esac
        # shellcheck disable=SC2086
        step $act
    done
    keep "$name"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    wait_until 30 no_window || true
done <"$TABLE"
[ $n -gt 0 ] || fail "no rows${ONLY:+ named $ONLY} in $TABLE"
echo "PASS ($shots screenshots from $n rows in $SECONDS s)"
exit 0
