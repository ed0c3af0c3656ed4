#!/usr/bin/env bash
# Builds everything with the tests and runs every test; then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a bounded
# time (KORVANE_FUZZ_SECONDS, 60 by default; 0 skips the fuzzing).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libtbb-dev qt6-base-dev time
          libpng-dev libjpeg62-turbo-dev libwebp-dev libopenjp2-7-dev libgif-dev libtiff-dev libavif-dev libjxl-dev
          qt6-charts-dev qt6-image-formats-plugins
          clang libclang-rt-14-dev)
source tools/install-deps.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j"$(nproc)"

# The sanitized build: clang with the fuzz targets, or gcc without them. Either stops at
# the first memory error, leak or undefined behaviour.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if command -v clang++ >/dev/null; then
    sanitize=build/sanitize
    cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
          -DKORVANE_BUILD_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF -DKORVANE_WERROR=ON
else
    sanitize=build/sanitize-gcc
    cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
          -DKORVANE_BUILD_BENCH=OFF -DKORVANE_WERROR=ON
fi
cmake --build "$sanitize"
ctest --test-dir "$sanitize" --output-on-failure -j"$(nproc)"

fuzz_seconds=${KORVANE_FUZZ_SECONDS:-60}
if [[ -x $sanitize/fuzz/korvane_fuzz_bmp && $fuzz_seconds -gt 0 ]]; then
    passed=0
    failed=0
    # bmp_read is the reader alone, fast, over the BMP seeds; bmp takes each input further.
    for target in bmp bmp_read document args kfc picture; do
        seeds=${target%_read}
        # The corpus grows in the build folder from run to run; the seeds stay as they are.
        work=$sanitize/fuzz-work/$target
        mkdir -p "$work" "$sanitize/fuzz-crashes"
        log=$sanitize/fuzz-work/$target.log
        # Pictures may be large by right (up to 2^27 pixels), the other inputs not.
        malloc_limit=65
        if [[ $target == picture ]]; then malloc_limit=1024; fi
        if "$sanitize/fuzz/korvane_fuzz_$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
               -malloc_limit_mb="$malloc_limit" -timeout=60 -print_final_stats=1 \
               -artifact_prefix="$sanitize/fuzz-crashes/$target-" "$work" "fuzz/corpus/$seeds" >"$log" 2>&1; then
            passed=$((passed + 1))
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
            seconds=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
            echo "fuzz $target: $runs executions in ${fuzz_seconds} s ($seconds a second), no failure"
        else
            failed=$((failed + 1))
            tail -n 60 "$log"
            echo "fuzz $target: FAILED; the input is in $sanitize/fuzz-crashes/ --" \
                 "once fixed, keep it in fuzz/regressions/$seeds/"
        fi
    done
    echo "fuzz: $passed passed, $failed failed"
    ((failed == 0))
fi
