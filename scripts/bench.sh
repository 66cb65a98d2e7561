#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; figures go to standard output.
# Usage: scripts/bench.sh [benchmark-binary-name ...]   (default: every binary under bench/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KESTRO_BENCH_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
if (($#)); then names=("$@"); else
  mapfile -t names < <(find "$build/bench" -maxdepth 1 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
for n in "${names[@]}"; do
  echo "== $n"
  "$build/bench/$n"
done
