#!/usr/bin/env bash
# Smoke test of the desktop shell under Xvfb:
#   smoke.sh LAUNCHER SHELL_CHECK IDENTIFIER SOURCE_DIR WM_CLOSE
# 1. The shell with the check page: the page's host bridge round-trips commands, events arrive in
#    order, the policy blocks eval, pictures load only from inside the game folder, app_exit ends with 0.
# 2. The real program: the window maps at 1180x720, the settings are written at start (and, when the
#    interface is built in, the page's settings_get reaches the core), a screenshot is not blank, a
#    second start exits 0 and leaves one window; closed as a window manager's close button does, it ends
#    with 0.
# 3. "--autostart" with "autostart": "tray" maps no window; a second start then brings it forward,
#    with clients connected to the single-instance socket that never say a word. That start clears what
#    killed writes of the launcher left and nothing of other programs. A SIGINT ignored since its start
#    (as a script's background job may have it) stays ignored; SIGTERM ends it with 0.
# 4. SIGINT ends a window with 0; 5. so does SIGHUP; 6. SIGTERM ends a window whose file chooser is open
#    (Instances -> "Import .mrpack") with 0, and one whose save dialog asks "Replace?" (an instance's
#    "Export" -> "Save file...") with 0 by answering it, not through the end's bound, the file left as it
#    was; 7. a window whose X server ends ends too.
# Every window of 2-7 writes the block cache from a client jar at its start, and leaves no record of
# temporaries and no temporary when it ends.
set -u
LAUNCHER=$1
CHECK=$2
ID=$3
SRC=$4
WM_CLOSE=$5
. "$(dirname "$0")/lib.sh"

fail() {
    echo "FAIL: $*"
    xwininfo -root -children 2>/dev/null | grep '"Dalvo Launcher"' 
    main_windows
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done
    exit 1
}

# ---- an X server on a free display ----
start_xvfb
echo "Xvfb on $DISPLAY"

new_home() {
    local h="$WORK/$1"
    mkdir -p "$h/run" && chmod 700 "$h/run"
    echo "$h"
}

# The program runs in a network namespace of its own with only the loopback device when the system allows
# one: nothing it does at start (server pings, update checks) leaves the machine.
# Every outside service points at a closed loopback port in any case.
export DALVO_ENDPOINTS_FILE="$(cd "$(dirname "$0")" && pwd)/loopback-endpoints.json"
ISOLATE=()
unshare -rn true 2>/dev/null && ISOLATE=(unshare -rn)

# run_in HOME CMD...: the program's environment, private to HOME, without the caller's session bus.
run_in() {
    local h=$1; shift
    env -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
        HOME="$h" XDG_RUNTIME_DIR="$h/run" NO_AT_BRIDGE=1 G_MESSAGES_DEBUG=dalvo "${ISOLATE[@]}" "$@"
}

# start_in HOME CMD... &: as run_in, but the background job's pid is the program's own.
start_in() {
    local h=$1; shift
    exec env -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
        HOME="$h" XDG_RUNTIME_DIR="$h/run" NO_AT_BRIDGE=1 G_MESSAGES_DEBUG=dalvo "${ISOLATE[@]}" "$@"
}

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
window_count() { main_windows | wc -l; }
has_window() { [ "$(window_count)" -ge 1 ]; }
# No top-level window titled "Dalvo Launcher" at all, mapped or not.
no_window() { [ "$(xwininfo -root -children | grep -c '"Dalvo Launcher"')" -eq 0 ]; }
settings_ready() { grep -q '"install_id": "[0-9a-f-]\{36\}"' "$1/.local/share/$ID/settings.json" 2>/dev/null; }

# A client jar with a few block textures, laid into a home's game folder (plant_jar HOME): the page's start
# has the core write the block cache from it.
mkdir -p "$WORK/jar/assets/minecraft/textures/block"
for t in grass_block_side diamond_ore oak_log obsidian; do
    cp "$SRC/config/icons/32x32.png" "$WORK/jar/assets/minecraft/textures/block/$t.png"
done
(cd "$WORK/jar" && zip -qr "$WORK/client.jar" assets) || { echo "FAIL: could not make the client jar"; exit 1; }
plant_jar() {
    mkdir -p "$1/.local/share/$ID/game/versions/1.0" && cp "$WORK/client.jar" "$1/.local/share/$ID/game/versions/1.0/1.0.jar"
}
# blocks_written HOME LOG: the page's game_art has been answered, and the cache holds the jar's textures.
blocks_written() { grep -q "command game_art ok" "$2" && [ -f "$1/.local/share/$ID/game/art/blocks/diamond_ore.png" ]; }
# What an ended window left of its writes: records of temporaries and temporaries, one a line.
leftovers() {
    local d="$1/.local/share/$ID"
    find "$d" \( -path "$d/pending/files.*.tmp" -o -name '.dalvo-*.tmp' \) -print 2>/dev/null
}
# ended PID WHAT: PID ends with 0 and leaves nothing of its writes behind in HOME ($3).
ended() {
    local pid=$1 what=$2 h=$3
    wait_until 120 bash -c "! kill -0 $pid 2>/dev/null" || fail "the window did not end $what"
    wait "$pid"
    local rc=$?
    [ $rc -eq 0 ] || fail "the window ended with $rc $what"
    local left
    left=$(leftovers "$h")
    [ -z "$left" ] || fail "the window left $(tr '\n' ' ' <<<"$left")$what"
}

# ---- 1. the host bridge, through the check page ----
H1=$(new_home check)
D1="$H1/.local/share/$ID"
mkdir -p "$D1/game"
cp "$SRC/config/icons/32x32.png" "$D1/game/pic.png"
cp "$SRC/config/icons/32x32.png" "$D1/outside.png"
ln -s "$D1/outside.png" "$D1/game/link.png"
start_in "$H1" "$CHECK" >"$WORK/check.log" 2>&1 &
CHECK_PID=$!
PIDS+=($CHECK_PID)
wait_until 180 bash -c "! kill -0 $CHECK_PID 2>/dev/null" || fail "the check page did not finish (app_exit)"
wait "$CHECK_PID"
rc=$?
[ $rc -eq 0 ] || fail "app_exit ended the shell with $rc"
summary=$(grep '"jvm_args"' "$D1/settings.json")
echo "check page: $summary"
for want in "bridge:yes" "eval:blocked" "version:2.0.26" "unknown:Command no_such_command not found" \
    "settings:string" "open_url:Можна відкривати лише https-посилання" "window:ok" \
    "dialog:host function not allowed: dialog.open" "events:200:ordered" "pic:loaded" "link:refused" \
    "dotdot:refused" "storage:x" "pick:answered" "pick-title:Обери javaw.exe" "pick-filters:Archives|" \
    "popup:refused"; do
    grep -qF "|$want" <<<"$summary" || fail "check page: missing \"$want\""
done
grep -q "command settings_get ok" "$WORK/check.log" || fail "no command reached the core"
if grep -q "example.invalid" "$WORK/check.log"; then fail "a command argument was logged"; fi

# ---- 2. the real program ----
# Without a display the program cannot start, and says so.
H0=$(new_home nodisplay)
run_in "$H0" env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$LAUNCHER" >"$WORK/nodisplay.log" 2>&1
rc=$?
[ $rc -ne 0 ] || fail "started without a display"
grep -q "^failed to start Dalvo Launcher$" "$WORK/nodisplay.log" || fail "no start failure text without a display"

H2=$(new_home main)
plant_jar "$H2"
start_in "$H2" "$LAUNCHER" >"$WORK/main.log" 2>&1 &
MAIN_PID=$!
PIDS+=($MAIN_PID)
wait_until 90 has_window || fail "the main window did not map"
read -r WID W H <<<"$(main_windows | head -n1)"
# Client-side decorations may add an equal margin on every side (resize edges or the shadow).
mw=$((W - 1180)); mh=$((H - 720))
{ [ $mw -ge 0 ] && [ $mw -le 120 ] && [ $mw -eq $mh ]; } || fail "window is ${W}x${H}, not 1180x720"
echo "main window $WID ${W}x${H}"
read -r MINW MINH <<<"$(xprop -id "$WID" WM_NORMAL_HINTS | awk '/minimum size:/{print $5, $7}')"
{ [ "$((MINW - mw))" -eq 960 ] && [ "$((MINH - mh))" -eq 600 ]; } || fail "minimum size ${MINW}x${MINH} is not 960x600 plus the frame"
xprop -id "$WID" _MOTIF_WM_HINTS | grep -q "= 0x2, 0x0," || fail "the window asks for system decorations"
wait_until 30 settings_ready "$H2" || fail "settings.json was not written at start"
if [ -f "$SRC/ui/index.html" ]; then
    wait_until 90 grep -q "command settings_get ok" "$WORK/main.log" || fail "the page's settings_get did not reach the core"
fi
# Count the colours inside the window: the real interface paints far more than a plain background.
# The page may still be painting on a loaded machine: take the picture again until it shows.
read -r WX WY <<<"$(xwininfo -id "$WID" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}')"
least=2
[ -f "$SRC/ui/index.html" ] && least=64
painted() {
    import -window root "$WORK/shot.png" || return 1
    colors=$(convert "$WORK/shot.png" -crop "${W}x${H}+${WX}+${WY}" +repage -format "%k" info:)
    [ "${colors:-0}" -gt $least ]
}
colors=0
wait_until 90 painted || fail "the screenshot is blank ($colors colours)"
echo "screenshot: $colors colours"

run_in "$H2" timeout 60 "$LAUNCHER" >"$WORK/second.log" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "the second start ended with $rc"
# The second process has ended, so whatever window it had is gone; the first one stays mapped.
one_window() { [ "$(window_count)" -eq 1 ]; }
wait_until 30 one_window || fail "a second start left $(window_count) windows"
kill -0 "$MAIN_PID" 2>/dev/null || fail "the first instance ended"
wait_until 90 blocks_written "$H2" "$WORK/main.log" || fail "the start did not write the block cache"
"$WM_CLOSE" "$WID" || fail "the close request could not be sent"
ended "$MAIN_PID" "when closed" "$H2"
wait_until 30 no_window || true

# ---- 3. start in the tray ----
H3=$(new_home tray)
plant_jar "$H3"
echo '{"autostart": "tray"}' >"$H3/.local/share/$ID/settings.json"
# What killed writes of the launcher left an hour ago goes at the start: a temporary in the game folder and
# one in a version folder that a record names. Look-alikes of other programs stay, whatever their names.
G3="$H3/.local/share/$ID/game"
OTHERS=("$G3/launcher_profiles.json.20240101.tmp" "$G3/instances/x/options.20240101.tmp"
    "$G3/instances/x/servers.dat.abcdefgh.tmp" "$G3/instances/x/logs/debug.12345678.tmp")
OURS=("$G3/.dalvo-k3j9x0qa.tmp" "$G3/versions/1.0/.dalvo-abcdefgh.tmp" "$H3/.local/share/$ID/pending/files.abcdefgh.tmp")
for f in "${OTHERS[@]}" "${OURS[@]}"; do mkdir -p "$(dirname "$f")" && echo partial >"$f"; done
printf '%s\0' "$G3/versions/1.0/.dalvo-abcdefgh.tmp" >"${OURS[2]}"
touch -d '1 hour ago' "${OTHERS[@]}" "${OURS[@]}"
start_in "$H3" env --ignore-signal=INT "$LAUNCHER" --autostart >"$WORK/tray.log" 2>&1 &
TRAY_PID=$!
PIDS+=($TRAY_PID)
wait_until 60 settings_ready "$H3" || fail "the tray start did not run its setup"
# By the time the page talks to the core the window has been set up (and hidden) for good.
if [ -f "$SRC/ui/index.html" ]; then
    wait_until 90 grep -q "command settings_get ok" "$WORK/tray.log" || fail "the hidden window's page did not reach the core"
else
    sleep 3
fi
kill -0 "$TRAY_PID" 2>/dev/null || fail "the tray start ended"
for f in "${OTHERS[@]}"; do [ -f "$f" ] || fail "the start removed another program's $f"; done
for f in "${OURS[@]}"; do [ ! -e "$f" ] || fail "the start left $f"; done
[ "$(window_count)" -eq 0 ] || fail "--autostart with \"tray\" mapped a window"
perl -MIO::Socket::UNIX -e '$| = 1; my @s;
    for (1 .. 5) { push @s, IO::Socket::UNIX->new(Peer => $ARGV[0], Type => SOCK_STREAM) or die "connect: $!\n" }
    print "connected\n"; sleep 600' "$H3/run/$ID.sock" >"$WORK/silent.log" 2>&1 &
PIDS+=($!)
wait_until 30 grep -q connected "$WORK/silent.log" || fail "the silent clients could not connect"
# Started with SIGINT ignored (as a script's background job may be), the program keeps running on one.
kill -INT "$TRAY_PID"
run_in "$H3" timeout 60 "$LAUNCHER" >"$WORK/tray-second.log" 2>&1 || fail "the second start (tray) failed"
wait_until 60 has_window || fail "a second start did not bring the hidden window forward"
kill -0 "$TRAY_PID" 2>/dev/null || fail "an ignored SIGINT ended the window"
wait_until 90 blocks_written "$H3" "$WORK/tray.log" || fail "the tray start did not write the block cache"
kill -TERM "$TRAY_PID"
ended "$TRAY_PID" "on SIGTERM" "$H3"
wait_until 30 no_window || true

# ---- 4, 5. SIGINT and SIGHUP ----
for sig in INT HUP; do
    H4=$(new_home "sig$sig")
    plant_jar "$H4"
    start_in "$H4" env --default-signal=$sig "$LAUNCHER" >"$WORK/sig$sig.log" 2>&1 &
    SIG_PID=$!
    PIDS+=($SIG_PID)
    wait_until 90 has_window || fail "the window for SIG$sig did not map"
    wait_until 90 blocks_written "$H4" "$WORK/sig$sig.log" || fail "the start for SIG$sig did not write the block cache"
    kill -$sig "$SIG_PID"
    ended "$SIG_PID" "on SIG$sig" "$H4"
    wait_until 30 no_window || true
done

# ---- 6. SIGTERM while a file dialog is open ----
# Instances -> "Import .mrpack" (the English page at 1180x720: the button's middle is at 916,96 of the page)
# opens the file chooser, whose own loop runs inside the window's; SIGTERM ends both.
# A viewable top-level of the program without a title: the file chooser.
chooser_open() {
    xwininfo -root -children 2>/dev/null | grep '(has no name): ("dalvo-launcher"' | awk '{print $1}' |
        while read -r id; do xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && echo "$id"; done | grep -q .
}
# instances_window HOME NAME: the program in HOME on the English instances page, its log in NAME.log, once it
# has written the block cache; PID its pid, WX WY the window's place and M its frame's margin.
instances_window() {
    local h=$1 name=$2
    plant_jar "$h"
    echo '{"language": "en"}' >"$h/.local/share/$ID/settings.json"
    DALVO_START_FRAGMENT=instances start_in "$h" "$LAUNCHER" >"$WORK/$name.log" 2>&1 &
    PID=$!
    PIDS+=($PID)
    wait_until 90 has_window || fail "the window ($name) did not map"
    wait_until 90 grep -q "command instances_list ok" "$WORK/$name.log" || fail "the instances page ($name) did not load"
    wait_until 90 blocks_written "$h" "$WORK/$name.log" || fail "the start ($name) did not write the block cache"
    read -r WID W H <<<"$(main_windows | head -n1)"
    read -r WX WY <<<"$(xwininfo -id "$WID" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}')"
    M=$(( (W - 1180) / 2 ))
}
if [ -f "$SRC/ui/index.html" ]; then
    H6=$(new_home dialog)
    instances_window "$H6" dialog
    DLG_PID=$PID
    # The page may still be settling on a loaded machine: click again until the chooser shows.
    open_chooser() { xdotool mousemove $((WX + M + 916)) $((WY + M + 96)) click 1 && wait_until 10 chooser_open; }
    wait_until 90 open_chooser || fail "Import .mrpack opened no file chooser"
    kill -TERM "$DLG_PID"
    ended "$DLG_PID" "on SIGTERM with a file dialog open" "$H6"
    wait_until 30 no_window || true

    # An instance's page -> "Export" -> "Save file..." -> the name of a file that is there, Enter: the save
    # dialog asks "Replace?" in a loop of its own on top of its own. SIGTERM ends every loop, and the file
    # keeps its bytes.
    H6R=$(new_home replace)
    mkdir -p "$H6R/.local/share/$ID"
    cp -R "$SRC/tests/shell/screens/instances/data/." "$H6R/.local/share/$ID/"
    echo "the player's own pack" >"$H6R/there.mrpack"
    instances_window "$H6R" replace
    RPL_PID=$PID
    # The first instance card (500,250 of the page) opens its page, whose "Export" (1104,100) opens the export
    # dialog; its "Save file..." (785,598) opens the save dialog, titled with the launcher's question.
    save_open() { xwininfo -root -children 2>/dev/null | grep -q '"Куди зберегти збірку": ("dalvo-launcher"'; }
    open_page() { xdotool mousemove $((WX + M + 500)) $((WY + M + 250)) click 1 && wait_until 10 grep -q "command content_list ok" "$WORK/replace.log"; }
    wait_until 90 open_page || fail "the instance card did not open the instance's page"
    open_save() {
        xdotool mousemove $((WX + M + 1104)) $((WY + M + 100)) click 1 && sleep 1 &&
            xdotool mousemove $((WX + M + 785)) $((WY + M + 598)) click 1 && wait_until 10 save_open
    }
    wait_until 90 open_save || fail "Export -> Save file... opened no save dialog"
    # The name field has the keyboard: the whole path of the file that is there, then Enter.
    ask_replace() {
        xdotool key ctrl+a && xdotool type --delay 10 "$H6R/there.mrpack" && xdotool key Return && wait_until 10 chooser_open
    }
    wait_until 90 ask_replace || fail "the save dialog did not ask whether to replace the file"
    # The window ends by answering the question, well within the 3 s after which its bound would end the
    # process anyway (with the same code): an end by the bound says so in the log, and comes 3 s or more late.
    asked=$(date +%s%3N)
    kill -TERM "$RPL_PID"
    while kill -0 "$RPL_PID" 2>/dev/null && [ $(( $(date +%s%3N) - asked )) -lt 120000 ]; do sleep 0.02; done
    took=$(( $(date +%s%3N) - asked ))
    ended "$RPL_PID" "on SIGTERM while the save dialog asked \"Replace?\"" "$H6R"
    echo "ended $took ms after SIGTERM with \"Replace?\" open"
    if grep -q "the window did not end in time" "$WORK/replace.log" || [ "$took" -ge 3000 ]; then
        fail "the window ended by its bound ($took ms after SIGTERM), not by answering \"Replace?\""
    fi
    [ "$(cat "$H6R/there.mrpack")" = "the player's own pack" ] || fail "the file the save dialog asked about was written"
    wait_until 30 no_window || true
fi

# ---- 7. the X server ends ----
# The window on an X server of its own, which goes away as at a logout: GDK ends the program (with 1).
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display7" >"$WORK/xvfb7.log" 2>&1 &
X7_PID=$!
PIDS+=($X7_PID)
wait_until 120 test -s "$WORK/display7" || fail "the second Xvfb did not start"
D7=":$(head -n1 "$WORK/display7")"
wait_until 120 test -S "/tmp/.X11-unix/X${D7#:}" || fail "the second Xvfb has no socket file"
wait_until 120 env DISPLAY="$D7" xwininfo -root >/dev/null 2>&1 || fail "the second Xvfb does not answer"
H7=$(new_home xgone)
plant_jar "$H7"
DISPLAY="$D7" start_in "$H7" "$LAUNCHER" >"$WORK/xgone.log" 2>&1 &
X7_WIN=$!
PIDS+=($X7_WIN)
wait_until 90 blocks_written "$H7" "$WORK/xgone.log" || fail "the start on the second display did not write the block cache"
kill -TERM "$X7_PID"
wait_until 120 bash -c "! kill -0 $X7_WIN 2>/dev/null" || fail "the window did not end when its X server ended"
wait "$X7_WIN"
left=$(leftovers "$H7")
[ -z "$left" ] || fail "the window left $(tr '\n' ' ' <<<"$left")when its X server ended"
echo "PASS"
exit 0
