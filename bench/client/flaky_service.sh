#!/usr/bin/env bash
# Puts and gets of a file of four parts through a kestro-mailservice that answers a share
# of all data requests with HTTP 500 (--fail-rate), one kestro-cli run each, as a user
# on a flaky line would. Prints how many runs succeeded, how long they took, each
# failed run with its last error line, and whether every failed run stayed clean: no
# entry for a failed put, no file (and no temporary file) for a failed get. Exit
# status 1 when a failure was not clean.
#
# Usage: bench/client/flaky_service.sh [kestro-cli] [kestro-mailservice] [runs, default 20] [fail rate, default 0.3]
set -euo pipefail
cli=${1:-build-bench/cli/kestro-cli}
service=${2:-build-bench/mailservice/kestro-mailservice}
runs=${3:-20}
rate=${4:-0.3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-flaky.XXXXXX")
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$service" --port 0 --pages-port 0 --bind 127.0.0.1 --data "$work/data" --domain localhost \
  --account alice:alice-password --password-iterations 1000 --fail-rate "$rate" \
  > "$work/service.out" 2> "$work/service.log" &
pid=$!
for _ in $(seq 600); do [[ -s "$work/service.out" ]] && break; sleep 0.1; done
line=$(head -1 "$work/service.out")
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<< "$line"; }
# Parts of 1 MiB: 3.5 MiB of random bytes make an envelope of four parts.
printf '[advance]\nsplitsize = MQ==\n' > "$work/kestro.ini"
head -c 3670016 /dev/urandom > "$work/file.bin"
export KESTRO_PASSWORD=alice-password
kcli() {
  "$cli" --config "$work/kestro.ini" --login-url "$(field login_url)" --mail-url "$(field mail_url)" \
    --mail-domain "$(field mail_domain)" --ca-file "$(field ca_file)" --user alice "$@"
}
# A listing of the root, repeated until a run gets through the faults.
listing() {
  for _ in $(seq 50); do kcli ls / 2>/dev/null && return 0; done
  echo "no listing came through" >&2
  return 1
}

unclean=0
puts_ok=0
start=$SECONDS
for i in $(seq -w "$runs"); do
  cp "$work/file.bin" "$work/put$i.bin"
  if kcli put "$work/put$i.bin" > /dev/null 2> "$work/put$i.err"; then puts_ok=$((puts_ok + 1)); else
    echo "put $i failed: $(grep -v '^Exception' "$work/put$i.err" | tail -1)"
    failed_puts+=("put$i.bin")
  fi
done
put_seconds=$((SECONDS - start))
names=$(listing)
for i in $(seq -w "$runs"); do
  listed=0
  grep -q " put$i.bin$" <<< "$names" && listed=1
  if [[ " ${failed_puts[*]-} " == *" put$i.bin "* ]]; then
    if ((listed)); then echo "UNCLEAN: failed put $i left an entry"; unclean=$((unclean + 1)); fi
  elif ((!listed)); then
    echo "LOST: put $i succeeded but is not listed"; unclean=$((unclean + 1))
  fi
done

source_name=$(grep -o " put[0-9]*\.bin$" <<< "$names" | head -1 | tr -d ' ')
gets_ok=0
start=$SECONDS
for i in $(seq -w "$runs"); do
  into="$work/get$i"
  mkdir "$into"
  if kcli get "/$source_name" --to "$into" > /dev/null 2> "$work/get$i.err"; then
    if cmp -s "$work/file.bin" "$into/$source_name"; then gets_ok=$((gets_ok + 1)); else
      echo "WRONG: get $i gave other bytes"; unclean=$((unclean + 1))
    fi
  else
    echo "get $i failed: $(grep -v '^Exception' "$work/get$i.err" | tail -1)"
    if [[ -n "$(ls -A "$into")" ]]; then
      echo "UNCLEAN: failed get $i left $(ls -A "$into")"; unclean=$((unclean + 1))
    fi
  fi
done
get_seconds=$((SECONDS - start))

injected=$(grep -c "injected failure" "$work/service.log" || true)
echo "fail rate $rate, file of 4 parts (3.5 MiB), $runs runs each"
echo "puts: $puts_ok of $runs succeeded in $put_seconds s"
echo "gets: $gets_ok of $runs succeeded in $get_seconds s"
echo "requests answered with an injected failure: $injected"
echo "failures that were not clean: $unclean"
((unclean == 0))
