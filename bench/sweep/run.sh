#!/bin/sh
# Builds the sweep benchmark (release settings, no tests) and runs it at a low priority.
#   bench/sweep/run.sh [LIBRARY_FILES] [ROUNDS]     (defaults 5000 and 20)
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench -j3 bench_sweep >/dev/null
exec nice -n 10 build-bench/bench/bench_sweep "$@"
