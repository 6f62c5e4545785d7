#!/usr/bin/env bash
# The test command: installs what is missing, then
#   1. builds everything with warnings as errors and runs every test (windows included),
#      then builds the Debian package and checks it (scripts/check-package.sh);
#   2. builds the fuzzers and the tests without windows under the address and
#      undefined-behaviour sanitizers (one clang build), runs each fuzzer for a while, then
#      those tests;
#   3. builds the tests of the threaded code under the thread sanitizer and runs them.
# FUZZ_SECONDS sets the length of each fuzz run (default 30). It prints what each stage
# takes on a fresh machine first, then each stage's time as it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
cat <<'EOF'
== expected on a fresh 2-core machine (ccache's cache empty):
   build ~17 min, tests ~6 min, package ~2 min, sanitizer build ~12 min, fuzzers ~2 min,
   sanitizer tests ~2.5 min, thread-sanitizer build ~4 min, threaded tests ~1.5 min;
   about 47 min in all. A second run, with ccache's cache warm, builds in a few minutes.
EOF
bash scripts/install-deps.sh
# ccache, where a machine has it, makes the sanitizer builds cheap to repeat.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
stage() { echo "== $1 ($((SECONDS - started)) s)"; started=$SECONDS; }
started=$SECONDS

bash scripts/build.sh -DQORVEL_WERROR=ON
stage "built"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2)
stage "tests passed"
bash scripts/check-package.sh
stage "package built and checked"

cmake --preset fuzz >/dev/null
cmake --build build-fuzz
stage "sanitizer build"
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
stage "fuzzers ran"
# The killed runs are left out here: they aim their kills by the timing of a plain run,
# which the sanitizers' start-up and pace throw off, and they ran in the first stage.
(cd build-fuzz && ctest --output-on-failure -j2 -E '^Killed')
stage "tests passed under the address and undefined-behaviour sanitizers"

# The code that runs on threads: the tests labelled "threads" (tests/CMakeLists.txt says
# which programs), under the thread sanitizer.
cmake --preset tsan >/dev/null
cmake --build build-tsan --target threaded_tests
stage "thread-sanitizer build"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j2 -L threads)
stage "threaded tests passed under the thread sanitizer"
