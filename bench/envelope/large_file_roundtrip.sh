#!/usr/bin/env bash
# Shows once, outside the test suite, that a file over 4 GiB survives encode and decode
# (the archive then needs ZIP64 records). Needs about 3 × the size in free disk space.
# Usage: bench/envelope/large_file_roundtrip.sh [path/to/kestro-cli] [size, default 4200M]
set -euo pipefail
cli=${1:-build-bench/cli/kestro-cli}
size=${2:-4200M}
work=$(mktemp -d "${TMPDIR:-/var/tmp}/kestro-large.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$size" /dev/urandom > "$work/plain"
echo "plain:    $(stat -c %s "$work/plain") bytes"
/usr/bin/time -f "encode: %e s, %M KiB peak" "$cli" encode "$work/plain" "$work/packed"
echo "envelope: $(stat -c %s "$work/packed") bytes"
unzip -v "$work/packed" | sed -n '3,5p'
# A single "part" that is the whole envelope decodes like a joined upload.
/usr/bin/time -f "decode: %e s, %M KiB peak" "$cli" recover "$work/restored" "$work/packed"
cmp "$work/plain" "$work/restored" && echo "round trip of $(stat -c %s "$work/plain") bytes: identical"
