#!/usr/bin/env bash
# Renders docs/screenshots/webmail-*.png: the webmail view's sign-in page, the list of
# Kestro's messages (desktop and phone width) and a data message with its part
# attachment. The browser test binary draws them in headless Chromium against a
# kestro-mailservice it starts itself, after storing a few files with kestro-cli.
#
# Usage: scripts/webmail_screenshots.sh   (build folder: build-shots; KESTRO_BUILD_DIR to change)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTRO_BUILD_DIR:-build-shots}
for binary in /usr/bin/chromium /usr/bin/chromedriver; do
  [[ -x $binary ]] || { echo "$binary is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target webmail_browser_test -j "$(nproc)"
mkdir -p docs/screenshots
KESTRO_SCREENSHOT_DIR="$PWD/docs/screenshots" "$build/tests/webmail_view/webmail_browser_test" \
  --gtest_also_run_disabled_tests --gtest_filter='WebmailScreenshots.*'
ls -l docs/screenshots/webmail-*.png
