#!/bin/sh
# Builds the import kill loop (release settings, no tests) and runs it at a low priority.
#   bench/import_kill/run.sh [KILLS]     (default 100)
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench -j3 bench_import_kill >/dev/null
exec nice -n 10 build-bench/bench/bench_import_kill "$@"
