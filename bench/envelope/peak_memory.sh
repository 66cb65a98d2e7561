#!/usr/bin/env bash
# Peak resident memory of `kestro-cli encode` and `kestro-cli recover` on a 1 GiB file
# (the envelope streams, so it must stay far below the file's size).
# Usage: bench/envelope/peak_memory.sh [path/to/kestro-cli]   (default: build-bench/cli/kestro-cli)
set -euo pipefail
cli=${1:-build-bench/cli/kestro-cli}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-rss.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c 1G /dev/urandom > "$work/plain"
mkdir "$work/parts"

peak() {  # command... -> prints "<peak KiB> KiB  <seconds> s"
  /usr/bin/time -v "$@" 2> "$work/time" > /dev/null
  awk -F': ' '/Maximum resident set size/ {kib=$2} /Elapsed \(wall clock\)/ {t=$2} END {print kib " KiB peak, " t " wall"}' "$work/time"
}

echo "kestro-cli encode  1 GiB: $(peak "$cli" encode "$work/plain" "$work/packed")"
echo "kestro-cli split   1 GiB: $(peak "$cli" split "$work/plain" "$work/parts" --split-size 5)"
mapfile -t parts < <(ls "$work/parts" | sort -V | sed "s|^|$work/parts/|")
echo "kestro-cli recover 1 GiB (${#parts[@]} parts): $(peak "$cli" recover "$work/restored" "${parts[@]}")"
cmp "$work/plain" "$work/restored" && echo "recovered file is identical"
