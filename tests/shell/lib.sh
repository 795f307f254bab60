# Shared by the scripts that run the real program under Xvfb (tests/shell/*.sh, bench/startup/run.sh).
# Source it after setting nothing; it gives:
#   WORK, PIDS       a private temporary folder and the background processes to stop; both go at exit
#   ours PID         whether PID is still a child of this shell
#   wait_until S CMD polls CMD (every POLL seconds, default 0.25) until it passes or S seconds have gone by
#   start_xvfb       an X server on a free display, answering, DISPLAY exported (calls the script's fail)
#   x_answers        whether the X server answers a client
WORK=$(mktemp -d "/tmp/dalvo-$(basename "$0" .sh).XXXXXX")
PIDS=()

# ours PID: whether PID is still a child of this shell. One that ended has been reaped, and its number may
# belong to another program by now (a test running beside this one): that one is never signalled.
ours() { [ "$(awk '{sub(/.*\) /, ""); print $2}' "/proc/$1/stat" 2>/dev/null)" = "$$" ]; }

cleanup() {
    for p in "${PIDS[@]}"; do ours "$p" && kill "$p" 2>/dev/null; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT

wait_until() {
    local end=$((SECONDS + $1)); shift
    while :; do
        "$@" && return 0
        [ $SECONDS -lt $end ] || return 1
        sleep "${POLL:-0.25}"
    done
}

x_answers() { xwininfo -root >/dev/null 2>&1; }

start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    PIDS+=($!)
    # Two minutes for each step: on a loaded two-core machine a server once took more than 30 s to name its
    # display, while the windows beside it took five times their usual time.
    wait_until 120 test -s "$WORK/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$WORK/display")"
    # A program in its own network namespace (the launcher, where the system allows one) reaches the server
    # only through the socket file: that path must answer too, not only the server's abstract socket.
    wait_until 120 test -S "/tmp/.X11-unix/X${DISPLAY#:}" || fail "Xvfb has no socket file"
    wait_until 120 x_answers || fail "Xvfb does not answer"
    if unshare -rn true 2>/dev/null; then
        wait_until 120 unshare -rn xwininfo -root >/dev/null 2>&1 ||
            fail "Xvfb does not answer on its socket file ($(ls -l "/tmp/.X11-unix/X${DISPLAY#:}" 2>&1))"
    fi
}
