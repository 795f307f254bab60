#!/bin/sh
# Builds the content benchmark (release settings; it needs the tests' Modrinth stand-in) and runs it;
# arguments go to the driver.
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench-content -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench-content -j3 bench_content >/dev/null
exec build-bench-content/bench/bench_content "$@"
