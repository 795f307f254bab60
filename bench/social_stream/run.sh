#!/bin/sh
# Builds the friends event stream benchmark (release settings, no tests) and runs it.
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench -j3 bench_social_stream >/dev/null
exec build-bench/bench/bench_social_stream "$@"
