#!/usr/bin/env bash
# Builds everything and runs every test suite. Used by .ci/run and the README.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

# Each phase's wall-clock time, printed as the next one starts, so that a run's cost can be read off its log.
PHASE="" PHASE_START=$SECONDS
phase() {
  if [ -n "$PHASE" ]; then echo "== phase '$PHASE' took $((SECONDS - PHASE_START)) s"; fi
  PHASE=$1 PHASE_START=$SECONDS
}

# Every tree builds the project's own code with warnings as errors (BRENIK_WERROR): a new warning fails the run.

# Release-style build with the test-only switches (window automation; a stand-in service
# named by the environment), every test. No test runs the benchmarks, so they are not built.
phase "main tree"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENIK_AUTOMATION=ON -DBRENIK_SERVICE_TESTING=ON \
  -DBRENIK_BENCH=OFF -DBRENIK_WERROR=ON
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS" --timeout 600)

# The README's Release build with CMake's default generator (Unix Makefiles), which makes no output folder for
# a custom command: the program, its page and the package's documents, then what it installs (no debug file:
# a Release build has no debug information).
phase "default generator"
cmake -S . -B build-make -DCMAKE_BUILD_TYPE=Release -DBRENIK_TESTS=OFF -DBRENIK_BENCH=OFF -DBRENIK_WERROR=ON
cmake --build build-make -j "$JOBS" --target vantorel-vault packaging_documents
sh tests/packaging/release_install_test.sh build-make
# The same tree with the tests and benchmarks at their defaults, window automation off: the code that only those
# settings compile (the file-session tests' automation-free form, the benchmarks, which no other tree builds) must
# build without a warning too. The program's objects are reused; only those targets are compiled.
cmake -S . -B build-make -DBRENIK_TESTS=ON -DBRENIK_BENCH=ON
cmake --build build-make -j "$JOBS" --target files_session_tests benchmarks

# A multi-configuration generator (Ninja Multi-Config): the program in its configuration's folder finds its
# module, and `cpack -C` packages that configuration.
phase "multi-configuration generator"
sh tests/packaging/multi_config_test.sh build-multi

# The core, the ZIP reader, the known-answer documents, the command line and the service client's reply
# readers again under AddressSanitizer and UndefinedBehaviorSanitizer. Debug (assertions on) at -O1, which the
# sanitizers are meant for: at -O0 the command line's volume cases made this the longest phase of the run.
phase "ASan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DBRENIK_SANITIZE=ON -DBRENIK_DESKTOP=OFF -DBRENIK_BENCH=OFF -DBRENIK_WERROR=ON
cmake --build build-asan -j "$JOBS" --target core_tests zip_tests format_tests api_tests vantorel-vault
(cd build-asan && ctest --output-on-failure -j "$JOBS" -L "core|zip|format|cli|service" --timeout 900)

# Every reader of outside input under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (clang): each target replays its seeds and regression fixtures, then fuzzes for a bounded
# time (FUZZ_SECONDS each, default 25). Any crash fails; see tests/fuzz/run_fuzzers.sh.
phase "fuzz"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENIK_FUZZ=ON \
  -DBRENIK_BENCH=OFF -DBRENIK_WERROR=ON
cmake --build build-fuzz -j "$JOBS" --target fuzz_targets
(cd build-fuzz && ctest --output-on-failure -j "$JOBS" -L fuzz --timeout 300)
FUZZ_SECONDS=${FUZZ_SECONDS:-25} bash tests/fuzz/run_fuzzers.sh build-fuzz/tests/fuzz build-fuzz/fuzz-corpus

# The streaming engine's threads (reader, cipher workers, writer) under ThreadSanitizer: the pipeline's tests and
# the engine's tests that run its threads through success, damage and failing writes.
phase "ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENIK_TSAN=ON -DBRENIK_DESKTOP=OFF -DBRENIK_BENCH=OFF \
  -DBRENIK_WERROR=ON
cmake --build build-tsan -j "$JOBS" --target core_tests
(cd build-tsan && ctest --output-on-failure -j "$JOBS" --timeout 600 \
  -R "^(ChunkPipelineTest\.|DocumentStreamTest\.(PoolAndOneThread|DamageAnywhere|FailuresMidStream))")

# Page unit and browser tests, when the page exists.
phase "page"
if [ -f page/package.json ] && [ -x scripts/test-page.sh ]; then
  bash scripts/test-page.sh
fi
phase ""
echo "All test suites passed."
