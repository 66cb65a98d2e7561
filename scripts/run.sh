#!/usr/bin/env bash
# Brings Kestro up for a new user: builds what is missing, starts kestro-mailservice
# with a demo account on free loopback ports in a throw-away folder, stores a small
# demo folder there, and opens the window pointed at it with the user name filled in.
# Closing the window stops the service and removes the folder.
#
# Usage: scripts/run.sh              (needs a display; under Xvfb: xvfb-run scripts/run.sh)
#        KESTRO_BUILD_DIR=build-x scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTRO_BUILD_DIR:-build-run}
# Absolute paths: the window keeps kestro.log beside itself only when started through one.
service_bin=$PWD/$build/mailservice/kestro-mailservice
cli_bin=$PWD/$build/cli/kestro-cli
window_bin=$PWD/$build/app/kestro
if [[ ! -x "$service_bin" || ! -x "$cli_bin" || ! -x "$window_bin" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kestro-mailservice kestro-cli kestro -j "$(nproc)"
fi
if [[ ! -x "$window_bin" ]]; then
  echo "the window was not built (is libwxgtk3.2-dev installed? bash scripts/install-deps.sh)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-run.XXXXXX")
service_pid=
cleanup() {
  if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The service announces its addresses as one JSON line on standard output once it listens.
mkfifo "$work/announce"
# The window's Help menu and version check reach the maker pages on port 8480 (the
# build's default addresses), so the service serves them there when the port is free;
# the maker account receives the window's messages to the maker.
pages_port=8480
if (exec 3<>/dev/tcp/127.0.0.1/$pages_port) 2>/dev/null; then pages_port=0; fi
"$service_bin" --bind 127.0.0.1 --port 0 --pages-port "$pages_port" --data "$work/service" \
  --account demo:demo-password --account maker:maker-password >"$work/announce" 2>"$work/service.log" &
service_pid=$!
read -r -t 30 line <"$work/announce" || { echo "the mail service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$line"; }
endpoints=(--login-url "$(field login_url)" --mail-url "$(field mail_url)"
           --mail-domain "$(field mail_domain)" --ca-file "$(field ca_file)")

# Something to look at: a folder with this project's README in it.
demo_cli() {
  KESTRO_PASSWORD=demo-password "$cli_bin" --config "$work/kestro.ini" "${endpoints[@]}" --user demo "$@" \
    >>"$work/cli.log" 2>&1 || { echo "storing the demo folder failed:" >&2; cat "$work/cli.log" >&2; exit 1; }
}
demo_cli mkdir /Documents
demo_cli put README.md --to /Documents

echo "Kestro runs against kestro-mailservice at $(field login_url)"
echo "  user name: demo (filled in)    password: demo-password"
echo "Close the window to stop the service."
"$window_bin" --config "$work/kestro.ini" "${endpoints[@]}" --user demo
