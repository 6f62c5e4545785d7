#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then a short run of
# each fuzzer. FUZZ_SECONDS sets the length of each fuzz run (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# Fuzzers: clang with libFuzzer and the sanitizers, in a build of their own.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQORVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz
# The converter's fuzzer also starts from workbooks built to exhaust it (made, not committed).
bash tests/fuzz/make-hostile-seeds.sh build/bin build-fuzz/seeds/fuzz_xlsx
seconds="${FUZZ_SECONDS:-30}"
for fuzzer in build-fuzz/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$name"
  made="build-fuzz/seeds/$name"
  echo "fuzzing $name for ${seconds}s"
  # Limits that an input whose cost grows with what it asks for soon passes: memory in
  # all (a conversion holds a few megabytes besides its shared strings), memory in one
  # allocation, and time for one input.
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 \
    -print_final_stats=0 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) $( [ -d "$made" ] && echo "$made" ) \
    >"build-fuzz/$name.log" 2>&1 \
    || { tail -n 40 "build-fuzz/$name.log"; echo "fuzzer $name failed"; exit 1; }
done

cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
