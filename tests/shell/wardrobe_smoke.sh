#!/usr/bin/env bash
# The wardrobe in the real window under Xvfb (WebKitGTK drawing WebGL through Mesa's llvmpipe):
#   wardrobe_smoke.sh LAUNCHER IDENTIFIER
# A seeded offline account wears a pure magenta skin from the closet. The wardrobe is opened by clicking
# its rail button (xdotool); magenta then shows on the stage (left column) and on the skin's card (right
# column), and two screenshots of the stage a second apart differ (the figure moves).
set -u
LAUNCHER=$1
ID=$2
. "$(dirname "$0")/lib.sh"

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
    exit 1
}

for tool in Xvfb xdotool import convert compare xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/setup)"
done

start_xvfb
echo "Xvfb on $DISPLAY"

# ---- the seeded data: an offline account, the closet with one magenta skin worn by it ----
H="$WORK/home"
mkdir -p "$H/run" && chmod 700 "$H/run"
D="$H/.local/share/$ID"
G="$D/game"
mkdir -p "$G/skins"
convert -size 64x64 xc:'#ff00ff' "PNG32:$G/skins/magenta.png" || fail "could not make the skin picture"
cat >"$D/accounts.json" <<EOF
{"active": "acc-brenn", "accounts": [{"id": "acc-brenn", "kind": "offline", "name": "Brenn", "uuid": "0123456789abcdef0123456789abcdef"}]}
EOF
cat >"$G/skins/skins.json" <<EOF
{"skins": [{"id": "sk-magenta", "name": "Magenta", "model": "classic", "path": "$G/skins/magenta.png", "source": "file", "cape": null}],
 "active": {"Brenn": "sk-magenta"}}
EOF

# Every outside service points at a closed loopback port; a private network namespace with only the loopback
# device, where the system allows one, also keeps host-name look-ups at home.
export DALVO_ENDPOINTS_FILE="$(cd "$(dirname "$0")" && pwd)/loopback-endpoints.json"
ISOLATE=()
unshare -rn true 2>/dev/null && ISOLATE=(unshare -rn)
( exec env -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    HOME="$H" XDG_RUNTIME_DIR="$H/run" NO_AT_BRIDGE=1 G_MESSAGES_DEBUG=dalvo "${ISOLATE[@]}" "$LAUNCHER" ) >"$WORK/main.log" 2>&1 &
PIDS+=($!)

main_window() {
    xwininfo -root -children 2>/dev/null | grep '"Dalvo Launcher"' | awk '{print $1}' | while read -r id; do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q "IsViewable" <<<"$info" || continue
        w=$(awk '/ Width:/{print $2}' <<<"$info")
        [ "${w:-0}" -ge 900 ] && { echo "$id"; break; }
    done
}
has_window() { [ -n "$(main_window)" ]; }
wait_until 90 has_window || fail "the main window did not map"
WID=$(main_window)
info=$(xwininfo -id "$WID")
WX=$(awk '/Absolute upper-left X:/{print $4}' <<<"$info")
WY=$(awk '/Absolute upper-left Y:/{print $4}' <<<"$info")
W=$(awk '/ Width:/{print $2}' <<<"$info")
HH=$(awk '/ Height:/{print $2}' <<<"$info")
# Client-side decorations may add an equal margin on every side.
M=$(( (W - 1180) / 2 ))
PX=$((WX + M))
PY=$((WY + M))
echo "window $WID at $PX,$PY"
wait_until 120 grep -q "command settings_get ok" "$WORK/main.log" || fail "the page did not reach the core"

# magenta FILE X Y W H: the magenta-hued pixels of that part of a screenshot.
magenta() {
    convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -format %c histogram:info:- 2>/dev/null |
        perl -ne 'if (/^\s*(\d+):\s*\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)/) {
                my ($n, $r, $g, $b) = ($1, $2, $3, $4);
                $t += $n if $r > 90 && $b > 90 && $g < 0.45 * ($r < $b ? $r : $b) && abs($r - $b) < 0.35 * ($r > $b ? $r : $b);
            } END { print $t + 0 }'
}
shot() { import -window root "$1" 2>/dev/null; }
# The stage is the page's left column, the closet its right one (the rail is about 80 px wide).
STAGE=(100 90 400 560)
CLOSET=(620 90 540 600)
on_page() {
    # The rail's wardrobe button (its place in the 1180x720 page).
    xdotool mousemove $((PX + 38)) $((PY + 342)) click 1
    sleep 1
    shot "$WORK/a.png" || return 1
    s=$(magenta "$WORK/a.png" $((PX + STAGE[0])) $((PY + STAGE[1])) "${STAGE[2]}" "${STAGE[3]}")
    c=$(magenta "$WORK/a.png" $((PX + CLOSET[0])) $((PY + CLOSET[1])) "${CLOSET[2]}" "${CLOSET[3]}")
    echo "magenta: stage $s, closet $c"
    [ "${s:-0}" -gt 800 ] && [ "${c:-0}" -gt 300 ]
}
wait_until 240 on_page || fail "no magenta figure on the stage and its card"

# The figure moves: two pictures of the stage a second apart differ.
convert "$WORK/a.png" -crop "${STAGE[2]}x${STAGE[3]}+$((PX + STAGE[0]))+$((PY + STAGE[1]))" +repage "$WORK/s1.png"
sleep 1
shot "$WORK/b.png" || fail "no second screenshot"
convert "$WORK/b.png" -crop "${STAGE[2]}x${STAGE[3]}+$((PX + STAGE[0]))+$((PY + STAGE[1]))" +repage "$WORK/s2.png"
diff=$(compare -metric AE "$WORK/s1.png" "$WORK/s2.png" null: 2>&1 | awk '{print int($1)}')
echo "stage pixels changed in 1 s: $diff"
[ "${diff:-0}" -gt 50 ] || fail "the stage did not change in a second ($diff pixels)"
echo "PASS"
exit 0
