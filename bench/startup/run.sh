#!/usr/bin/env bash
# Start-up benchmark (prints figures; never a test): from exec of the real launcher under Xvfb, with a
# private HOME holding 20 instances, to the first paint of home (the page writes a console line with the
# wall-clock time of that paint; the shell puts the page's console on standard output in its debug mode),
# and the PSS of the launcher and its WebKit processes 5 s later; the same for the reference program
# (bench/startup/reference.c, built here) with a blank page, a plain page, and the plain page with home's
# pixel landscape (the page's own drawing code, redrawn on every frame), in interleaved rounds, so the
# figures that count are home's against the blank page's of the same run: they travel between machines.
# Targets: first paint of home at most 250 ms after the blank page's, PSS at most 25 MB above it.
#
#   bench/startup/run.sh [RUNS]        (default 5; from the source tree, after cmake --build build --target dalvo-launcher)
# Environment: LAUNCHER (default build/dalvo-launcher), DALVO_ID (default: the identifier of the build's
# shell smoke test), SESSION_BUS (default 1: a private session bus for the launcher, as every desktop
# session has one; 0: none, so GLib starts one itself through dbus-launch at each first use).
set -u
cd "$(dirname "$0")/../.."
SRC=$(pwd)
RUNS=${1:-5}
LAUNCHER=${LAUNCHER:-$SRC/build/dalvo-launcher}
[ -x "$LAUNCHER" ] || { echo "no launcher at $LAUNCHER (cmake --build build --target dalvo-launcher)"; exit 1; }
ID=${DALVO_ID:-$( (cd build && ctest -N -V -R '^shell_smoke$' 2>/dev/null) | sed -n 's/.*shell_check" "\([^"]*\)".*/\1/p' | head -n1)}
[ -n "$ID" ] || { echo "no identifier (set DALVO_ID)"; exit 1; }
for tool in Xvfb xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (run scripts/setup)"; exit 1; }
done

POLL=0.05
fail() { echo "$*"; exit 1; }
. "$SRC/tests/shell/lib.sh"
start_xvfb

# A desktop session has its bus; without one, each library that asks for it (settings, the tray, the web
# view) runs dbus-launch, and the first of them starts a bus daemon. The bench's own bus listens on a
# path (the launcher's private network namespace would hide an abstract socket) and knows no services.
BUS=""
if [ "${SESSION_BUS:-1}" = 1 ] && command -v dbus-daemon >/dev/null 2>&1; then
    cat >"$WORK/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
    dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile >"$WORK/bus.log" 2>&1 &
    PIDS+=($!)
    wait_until 30 test -S "$WORK/bus" || { echo "the session bus did not start"; exit 1; }
    BUS="unix:path=$WORK/bus"
fi

# Every outside service points at a closed loopback port; a private network namespace keeps the rest home.
export DALVO_ENDPOINTS_FILE="$SRC/tests/shell/loopback-endpoints.json"
ISOLATE=()
unshare -rn true 2>/dev/null && ISOLATE=(unshare -rn)

# The seeded store: 20 instances the way the core's instance store writes them.
seed() {
    local g="$1/.local/share/$ID/game"
    mkdir -p "$g/instances"
    python3 - "$g" <<'PY'
import json, os, sys
g = sys.argv[1]
loaders = ["vanilla", "fabric", "forge", "quilt", "neoforge"]
now = 1765700000
items = []
for n in range(20):
    iid = f"bench-{n:02d}"
    os.makedirs(os.path.join(g, "instances", iid), exist_ok=True)
    loader = loaders[n % len(loaders)]
    items.append({"id": iid, "name": f"Bench {n + 1}", "version": f"1.{16 + n % 6}.1", "loader": loader,
                  "loader_version": None if loader == "vanilla" else "0.15.11", "created": now - 86400 * n,
                  "last_played": None if n % 4 == 3 else now - 3600 * n, "played_secs": 600 * n,
                  "icon": n % 12, "overrides": {}})
with open(os.path.join(g, "instances.json"), "w") as f:
    json.dump({"instances": items}, f, indent=2)
PY
}

# descendants PID: the process and everything under it.
descendants() {
    echo "$1"
    local c
    for c in $(pgrep -P "$1"); do descendants "$c"; done
}
pss_kb() { awk '/^Pss:/{print $2}' "/proc/$1/smaps_rollup" 2>/dev/null; }
# Private (unshared) memory: unlike PSS it does not fall when another program maps the same libraries.
uss_kb() { awk '/^Private_(Clean|Dirty):/{n += $2} END {if (NR) print n}' "/proc/$1/smaps_rollup" 2>/dev/null; }
# CPU time (user + system, ms) the process and everything under it used so far: less at the mercy of
# the machine's load than the wall-clock figure.
cpu_ms() {
    local t=0 p v
    for p in $(descendants "$1"); do
        v=$(awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); print int(($12 + $13) * 1000 / hz)}' "/proc/$p/stat" 2>/dev/null)
        [ -n "$v" ] && t=$((t + v))
    done
    echo "$t"
}

# The references, built here: the smallest GTK 3 + WebKitGTK 4.1 program with an empty page, with a
# plain HTML/CSS page of about the size of ours, and with that page and home's pixel landscape
# (bench/startup/reference.c).
REF="$WORK/bench_reference"
cc -O2 -o "$REF" "$SRC/bench/startup/reference.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) ||
    { echo "the reference program did not build (needs the GTK 3 and WebKitGTK 4.1 development files)"; exit 1; }

# measure KIND RUN: starts the launcher ("home") or the reference with a blank, plain or landscape page under the same
# environment, waits for its first-paint line, and 5 s later sums the PSS of it and everything under it.
# Sets PAINT (ms from exec), NAV (the page's own figure), CPU (ms to paint), TOTAL and PRIV (MB), DETAIL.
measure() {
    local kind=$1 run=$2 H="$WORK/$1-home$2" LOG="$WORK/$1-$2.log" line cmd
    mkdir -p "$H/run" && chmod 700 "$H/run"
    if [ "$kind" = home ]; then
        seed "$H"
        line="home first paint at"
        cmd=("$LAUNCHER")
    else
        line="reference first paint at"
        cmd=("$REF" "$kind")
        [ "$kind" = landscape ] && cmd+=("$SRC/ui/src/pages/look.js")
    fi
    BUSENV=(-u DBUS_SESSION_BUS_ADDRESS)
    [ -n "$BUS" ] && BUSENV=(DBUS_SESSION_BUS_ADDRESS="$BUS")
    ( exec env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME "${BUSENV[@]}" \
        HOME="$H" XDG_RUNTIME_DIR="$H/run" NO_AT_BRIDGE=1 G_MESSAGES_DEBUG=dalvo "${ISOLATE[@]}" \
        sh -c 'date +%s%3N >"$1"; shift; exec "$@"' sh "$WORK/t0.$kind.$run" "${cmd[@]}" ) >"$LOG" 2>&1 &
    PID=$!
    PIDS+=($PID)
    if ! wait_until 120 grep -q "$line" "$LOG"; then
        echo "$kind run $run: no first paint within 120 s"; tail -n 30 "$LOG"; exit 1
    fi
    CPU=$(cpu_ms "$PID")
    local T0 TP
    T0=$(cat "$WORK/t0.$kind.$run")
    TP=$(sed -n "s/.*$line \([0-9]*\).*/\1/p" "$LOG" | head -n1)
    NAV=$(sed -n "s/.*$line [0-9]* (\([^)]*\)).*/\1/p" "$LOG" | head -n1)
    PAINT=$((TP - T0))
    sleep 5
    TOTAL=0
    PRIV=0
    DETAIL=""
    local p kb name
    for p in $(descendants "$PID"); do
        kb=$(pss_kb "$p")
        [ -n "$kb" ] || continue
        name=$(cat "/proc/$p/comm" 2>/dev/null)
        TOTAL=$((TOTAL + kb))
        PRIV=$((PRIV + $(uss_kb "$p")))
        DETAIL="$DETAIL $name $((kb / 1024))"
    done
    TOTAL=$((TOTAL / 1024))
    PRIV=$((PRIV / 1024))
    kill "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
    # Let the WebKit processes go before the next run.
    wait_until 10 sh -c "! pgrep -P $PID >/dev/null" || true
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) cores)  session bus: ${BUS:-none}"
declare -A PAINTS TOTALS CPUS PRIVS
KINDS=(blank plain landscape home)
for run in $(seq 1 "$RUNS"); do
    # Interleaved: each round runs them one after the other, so a change of load hits them alike.
    for kind in "${KINDS[@]}"; do
        measure "$kind" "$run"
        echo "run $run $kind: first paint $PAINT ms after exec ($NAV; CPU $CPU ms)  PSS $TOTAL MB:$DETAIL  (private $PRIV MB)"
        PAINTS[$kind]="${PAINTS[$kind]:-} $PAINT"
        TOTALS[$kind]="${TOTALS[$kind]:-} $TOTAL"
        CPUS[$kind]="${CPUS[$kind]:-} $CPU"
        PRIVS[$kind]="${PRIVS[$kind]:-} $PRIV"
    done
done
med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
spread() { printf '%s\n' "$@" | sort -n | awk 'NR==1{lo=$1} {hi=$1} END {print lo "-" hi}'; }
echo "medians of $RUNS interleaved rounds [lowest-highest]:"
for kind in "${KINDS[@]}"; do
    # shellcheck disable=SC2086
    echo "  $kind: first paint $(med ${PAINTS[$kind]}) ms [$(spread ${PAINTS[$kind]})]  PSS $(med ${TOTALS[$kind]}) MB [$(spread ${TOTALS[$kind]})]  CPU to paint $(med ${CPUS[$kind]}) ms  private $(med ${PRIVS[$kind]}) MB"
done
# shellcheck disable=SC2086
{
    P=$(med ${PAINTS[home]}); PB=$(med ${PAINTS[blank]}); PP=$(med ${PAINTS[plain]})
    M=$(med ${TOTALS[home]}); MB=$(med ${TOTALS[blank]}); MP=$(med ${TOTALS[plain]}); ML=$(med ${TOTALS[landscape]})
}
echo "home against the blank page: first paint +$((P - PB)) ms (target <= +250; plain page +$((PP - PB)) ms)  PSS +$((M - MB)) MB (target <= +25; plain page +$((MP - MB)) MB)"
echo "the plain page with home's pixel landscape redrawn on every frame: PSS +$((ML - MB)) MB over the blank page"
echo "targets: paint $([ $((P - PB)) -le 250 ] && echo met || echo 'NOT met'), PSS $([ $((M - MB)) -le 25 ] && echo met || echo 'NOT met')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
