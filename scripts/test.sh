#!/usr/bin/env bash
# The one command that installs everything, builds Kestro and runs the whole test suite.
# Usage: scripts/test.sh            (build folder: build-test, sanitizers on)
#        KESTRO_SANITIZE=OFF scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${KESTRO_BUILD_DIR:-build-test}
sanitize=${KESTRO_SANITIZE:-ON}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_SANITIZE="$sanitize"
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The dependency script installed Dovecot, so its tests must run here, never skip.
export KESTRO_REQUIRE_DOVECOT=${KESTRO_REQUIRE_DOVECOT:-1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
