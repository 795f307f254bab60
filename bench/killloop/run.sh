#!/bin/sh
# Builds the kill-loop benchmark (release settings; it needs the tests' invoke tool and stand-ins, and
# shares the transfer benchmark's build folder) and runs it; arguments go to the driver.
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench-transfer -G Ninja -DDALVO_BENCH=ON -DDALVO_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench-transfer -j2 bench_killloop >/dev/null
exec nice -n 10 build-bench-transfer/bench/bench_killloop "$@"
