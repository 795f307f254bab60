#!/bin/sh
# Builds the transfer benchmark (release settings; it needs the tests' Modrinth stand-in) and runs it at a
# low priority. DALVO_BENCH_TRANSFER_SCALE=0.05 gives a quick run on a small instance (default 1: about
# 2 GB; the run needs about 8 GB free in the temporary folder).
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench-transfer -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench-transfer -j2 bench_transfer >/dev/null
exec nice -n 10 build-bench-transfer/bench/bench_transfer "$@"
