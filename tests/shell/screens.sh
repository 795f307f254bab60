#!/usr/bin/env bash
# Screenshots of the real program's window under Xvfb, one per row of screens.txt:
#   screens.sh LAUNCHER IDENTIFIER TABLE OUTDIR
# Each row starts the real dalvo-launcher with a private HOME (its settings.json seeded from the row) at the
# row's address fragment (DALVO_START_FRAGMENT), waits until the window shows the page, takes the picture
# of the screen (ImageMagick import) and checks that the window's part is not blank (many colours). The
# pictures stay in OUTDIR. The program runs in a network namespace of its own where only the loopback
# device exists, so nothing it does at start (server pings, update checks) leaves the machine.
set -u
LAUNCHER=$1
ID=$2
TABLE=$3
OUT=$4
WORK=$(mktemp -d /tmp/dalvo-screens.XXXXXX)
PIDS=()
mkdir -p "$OUT"

cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
    exit 1
}

# wait_until SECONDS COMMAND...: polls every 0.25 s.
wait_until() {
    local limit=$(( $1 * 4 )); shift
    local i=0
    while [ $i -lt $limit ]; do
        "$@" && return 0
        sleep 0.25
        i=$((i + 1))
    done
    return 1
}

# Every outside service of the program points at a closed loopback port; a private network namespace with
# only the loopback device, where the system allows one, also keeps host-name look-ups at home.
export DALVO_ENDPOINTS_FILE="$(cd "$(dirname "$0")" && pwd)/loopback-endpoints.json"
ISOLATE=()
unshare -rn true 2>/dev/null && ISOLATE=(unshare -rn)

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_until 30 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$WORK/display")"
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

# shoot NAME: the picture of the screen, cropped to the window; passes when it holds enough colours
# and the page has stopped changing (two pictures in a row alike).
shoot() {
    local name=$1
    import -window root "$WORK/raw.png" 2>/dev/null || return 1
    convert "$WORK/raw.png" -crop "${W}x${H}+${WX}+${WY}" +repage "$WORK/now.png" || return 1
    colors=$(convert "$WORK/now.png" -format "%k" info:)
    [ "${colors:-0}" -gt 64 ] || return 1
    if [ -f "$WORK/prev.png" ]; then
        diff=$(compare -metric AE -fuzz 2% "$WORK/prev.png" "$WORK/now.png" null: 2>&1) || true
        diff=${diff%% *}
        if [ "${diff%.*}" -lt 200 ] 2>/dev/null; then
            cp "$WORK/now.png" "$OUT/$name.png"
            return 0
        fi
    fi
    mv "$WORK/now.png" "$WORK/prev.png"
    return 1
}

n=0
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ''|'#'*) continue ;; esac
    trim() { local v=$1; v=${v#"${v%%[![:space:]]*}"}; printf '%s' "${v%"${v##*[![:space:]]}"}"; }
    name=$(trim "${line%%|*}")
    rest=${line#*|}
    frag=$(trim "${rest%%|*}")
    seed=""
    [ "$rest" != "${rest#*|}" ] && seed=$(trim "${rest#*|}")
    [ -n "$name" ] && [ -n "$frag" ] || fail "bad row: $line"
    n=$((n + 1))
    H0="$WORK/home-$name"
    mkdir -p "$H0/run" "$H0/.local/share/$ID" && chmod 700 "$H0/run"
    [ -n "$seed" ] && printf '%s\n' "$seed" >"$H0/.local/share/$ID/settings.json"
    rm -f "$WORK/prev.png"
    env -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
        HOME="$H0" XDG_RUNTIME_DIR="$H0/run" NO_AT_BRIDGE=1 DALVO_START_FRAGMENT="$frag" \
        "${ISOLATE[@]}" "$LAUNCHER" </dev/null >"$WORK/$name.log" 2>&1 &
    pid=$!
    PIDS+=($pid)
    wait_until 90 has_window || fail "$name: the window did not map"
    read -r WID W H <<<"$(main_windows | head -n1)"
    read -r WX WY <<<"$(xwininfo -id "$WID" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}')"
    colors=0
    wait_until 120 shoot "$name" || fail "$name: no steady picture with enough colours ($colors colours)"
    echo "$name: $OUT/$name.png ($colors colours)"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    wait_until 30 no_window || true
done <"$TABLE"
[ $n -gt 0 ] || fail "no rows in $TABLE"
echo "PASS ($n screenshots)"
exit 0
