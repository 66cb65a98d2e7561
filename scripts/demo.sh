#!/usr/bin/env bash
# Kestro's run command until the window exists: starts kestro-mailservice with a demo
# account on free loopback ports in a temporary folder, then uses kestro-cli to store a
# file in the mailbox, list it and fetch it back. Everything is removed at the end.
#
# Usage: scripts/demo.sh [FILE]      (default: this project's README.md)
#        KESTRO_BUILD_DIR=build-x scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KESTRO_BUILD_DIR:-build-demo}
if [[ ! -x "$build/mailservice/kestro-mailservice" || ! -x "$build/cli/kestro-cli" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target kestro-mailservice kestro-cli -j "$(nproc)"
fi
service_bin=$build/mailservice/kestro-mailservice
cli_bin=$build/cli/kestro-cli
file=${1:-README.md}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-demo.XXXXXX")
service_pid=
cleanup() {
  if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The service announces its addresses as one JSON line on standard output once it listens.
mkfifo "$work/announce"
"$service_bin" --bind 127.0.0.1 --port 0 --pages-port 0 --data "$work/service" \
  --account demo:demo-password >"$work/announce" 2>"$work/service.log" &
service_pid=$!
read -r -t 30 line <"$work/announce" || { echo "the mail service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }

field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$line"; }
cli=("$cli_bin" --config "$work/kestro.ini" --login-url "$(field login_url)" --mail-url "$(field mail_url)"
     --mail-domain "$(field mail_domain)" --ca-file "$(field ca_file)" --user demo)
export KESTRO_PASSWORD=demo-password

echo "== kestro-mailservice runs with the account demo@$(field mail_domain)"
echo "== kestro-cli mkdir /Demo && kestro-cli put $file --to /Demo"
"${cli[@]}" mkdir /Demo
"${cli[@]}" put "$file" --to /Demo
echo "== kestro-cli ls /Demo"
"${cli[@]}" ls /Demo
echo "== kestro-cli get /Demo/$(basename "$file") --to $work/back"
mkdir "$work/back"
"${cli[@]}" get "/Demo/$(basename "$file")" --to "$work/back"
if cmp -s "$file" "$work/back/$(basename "$file")"; then
  echo "== the file came back byte for byte"
else
  echo "== the file came back different" >&2
  exit 1
fi
