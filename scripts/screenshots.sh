#!/usr/bin/env bash
# Renders docs/screenshots/*.png: the login dialog, the main window after login with a
# few folders and files, and the log panel's colours. The GUI test binary draws them on
# its own Xvfb display against a kestro-mailservice it starts itself.
#
# Usage: scripts/screenshots.sh      (build folder: build-shots; KESTRO_BUILD_DIR to change)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTRO_BUILD_DIR:-build-shots}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target gui_test -j "$(nproc)"
mkdir -p docs/screenshots
KESTRO_SCREENSHOT_DIR="$PWD/docs/screenshots" "$build/tests/gui/gui_test" \
  --gtest_also_run_disabled_tests --gtest_filter='*Screenshots.*'
