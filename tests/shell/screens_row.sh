#!/usr/bin/env bash
# One row of screens.sh: starts the row's loopback stand-ins, then the program, and ends them all on TERM.
#   screens_row.sh LAUNCHER FIXTURE FAKE_MODRINTH LAUNCH_WORLD
# Runs in the row's own network namespace when screens.sh has one (ROW_LOOPBACK=1: its loopback device is
# brought up here so the stand-ins and the program meet on 127.0.0.1). FIXTURE is the row's fixture folder
# or empty; in it "modrinth.json" starts the Modrinth stand-in on that table, "launch-world" the launch
# tests' loopback world (Mojang's manifest, libraries and assets, and a small Java program for the game).
# Every other outside service points at a closed loopback port (DALVO_ENDPOINTS_FILE, copied and changed
# here). The environment (HOME and the rest) comes from screens.sh.
set -u
LAUNCHER=$1
FIXTURE=$2
FAKE_MODRINTH=$3
LAUNCH_WORLD=$4
RUN="$HOME/stand-ins"
mkdir -p "$RUN"
PIDS=()
# Only children still running are signalled: the number of one that ended may belong to another program.
ours() { [ "$(awk '{sub(/.*\) /, ""); print $2}' "/proc/$1/stat" 2>/dev/null)" = "$$" ]; }
stop() {
    for p in "${PIDS[@]}"; do ours "$p" && kill "$p" 2>/dev/null; done
    exec 7>&- 8>&-
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
    exit 0
}
trap stop TERM INT

if [ "${ROW_LOOPBACK:-0}" = 1 ]; then
    ip link set lo up || { echo "cannot bring the loopback device up"; exit 1; }
fi

# first_line FILE: waits (generously) for the first whole line a stand-in prints.
first_line() {
    local i=0
    while [ $i -lt 1200 ]; do
        if [ -s "$1" ] && [ "$(wc -l <"$1")" -ge 1 ]; then head -n1 "$1"; return 0; fi
        sleep 0.25
        i=$((i + 1))
    done
    return 1
}
# set_endpoint NAME URL: points one registry name of the endpoints file at URL.
set_endpoint() {
    sed -i -E "s#(\"$1\": *)\"[^\"]*\"#\1\"$2\"#" "$RUN/endpoints.json"
    grep -q "\"$1\": *\"$2\"" "$RUN/endpoints.json" || { echo "no endpoint $1 in the endpoints file"; exit 1; }
}

cp "$DALVO_ENDPOINTS_FILE" "$RUN/endpoints.json"
# The stand-ins serve until their standard input closes: each reads a pipe this script holds open.
if [ -n "$FIXTURE" ] && [ -f "$FIXTURE/modrinth.json" ]; then
    mkfifo "$RUN/mr.in"
    "$FAKE_MODRINTH" "$FIXTURE/modrinth.json" --http <"$RUN/mr.in" >"$RUN/mr.out" 2>"$RUN/mr.err" &
    PIDS+=($!)
    exec 7>"$RUN/mr.in"
    hello=$(first_line "$RUN/mr.out") || { echo "the Modrinth stand-in did not start"; cat "$RUN/mr.err"; exit 1; }
    api=$(sed -E 's/.*"api":"([^"]*)".*/\1/' <<<"$hello")
    set_endpoint modrinth_api "$api"
    echo "Modrinth stand-in at $api"
fi
if [ -n "$FIXTURE" ] && [ -f "$FIXTURE/launch-world" ]; then
    mkfifo "$RUN/world.in"
    "$LAUNCH_WORLD" "$RUN/world.json" <"$RUN/world.in" >"$RUN/world.out" 2>"$RUN/world.err" &
    PIDS+=($!)
    exec 8>"$RUN/world.in"
    first_line "$RUN/world.out" >/dev/null || { echo "the launch world did not start"; cat "$RUN/world.err"; exit 1; }
    # Its endpoints file: {"name":"url",...} on one line.
    for pair in $(tr -d '{}' <"$RUN/world.json" | tr ',' ' '); do
        key=$(cut -d'"' -f2 <<<"$pair")
        url=$(cut -d'"' -f4 <<<"$pair")
        set_endpoint "$key" "$url"
    done
    echo "launch world: $(cat "$RUN/world.json")"
fi
export DALVO_ENDPOINTS_FILE="$RUN/endpoints.json"

"$LAUNCHER" </dev/null &
PIDS+=($!)
LP=$!
wait "$LP"
stop
