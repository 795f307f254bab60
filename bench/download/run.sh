#!/bin/sh
# Builds the download benchmark (release settings, no tests) and runs it; arguments go to the driver.
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench -j3 bench_download >/dev/null
exec build-bench/bench/bench_download "$@"
