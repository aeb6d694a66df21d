#!/usr/bin/env bash
# Rebuild of a 1,000,000-record dBASE table, adding one field, through
# vodbdef, as a ratio to copying the same file with the same flush to disk
# (dd bs=1M conv=fsync): the least any rebuild must do. One run. Goal: at
# most 1.5.
#
# Run by bench/run (which sets VODB_BIN and BENCH_TMP), or on its own:
#   bench/cases/dbase.sh [RECORDS]      builds vodbdef in build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
records=${1:-1000000}

if [ -z "${VODB_BIN:-}" ]; then
  cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVODB_BENCH=ON -DVODB_TESTS=OFF \
    -DVODB_SANITIZE=OFF >/dev/null
  cmake --build "$root/build/bench" -j2 --target vodbdef >/dev/null
  VODB_BIN="$root/build/bench/bin"
fi
work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/dbase.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/db"
table="$work/db/BIG.dbf"

python3 "$root/bench/make_dbf.py" "$table" "$records"
sync "$table"

now() { date +%s%N; }

t0=$(now)
dd if="$table" of="$work/copy.dbf" bs=1M conv=fsync status=none
t1=$(now)
rm -f "$work/copy.dbf"
sync

t2=$(now)
"$VODB_BIN/vodbdef" build "dBASE Folder" "$work/db" BIG \
  --field ID:Numeric:10 --field NAME:Character:30 --field AMOUNT:Numeric:12:2 \
  --field DAY:Date --field ACTIVE:Logical --field CODE:Character:8 --field NOTE:Character:10 </dev/null
t3=$(now)

size=$(stat -c %s "$table")
expected=$((32 + 7 * 32 + 1 + records * 80 + 1))
if [ "$size" -ne "$expected" ]; then
  echo "dbase: the rebuilt table is $size bytes, expected $expected" >&2
  exit 1
fi

awk -v copy=$((t1 - t0)) -v rebuild=$((t3 - t2)) -v n="$records" 'BEGIN {
  printf "dBASE rebuild of %d records (one field added): %.3f s; dd copy with fsync: %.3f s\n",
    n, rebuild / 1e9, copy / 1e9;
  printf "RESULT dbase-rebuild-1M %.3f 1.5\n", rebuild / copy;
}'
