#!/usr/bin/env bash
# Copying a database into another type with vodbdef copy, against the
# tools a site would otherwise use, on the same table:
#   (1) a 1,000,000-record dBASE table (every 50th record deleted) into a
#       new SQLite file, against GDAL's "ogr2ogr -f SQLite"; goal < 1;
#   (2) a 1,000,000-row SQLite table with a two-field index into a new
#       PostgreSQL database (a throwaway server of its own, fsync on), against
#       pgloader; goal < 1.
# Memory must not grow with the table: vodbdef's peak resident size is
# measured copying 250,000 and 1,000,000 records of each table, and its
# growth reported as a ratio (goal <= 1.10).
# ogr2ogr (gdal-bin) and pgloader are installed here when missing; nothing
# else needs them. BENCH_RUNS=n takes the best of n runs of each side.
set -euo pipefail
: "${VODB_BIN:?}" "${BENCH_TMP:?}"
root=${VODB_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}

install_missing() {
    local missing=()
    command -v ogr2ogr >/dev/null || missing+=(gdal-bin)
    command -v pgloader >/dev/null || missing+=(pgloader)
    ((${#missing[@]})) || return 0
    echo "installing ${missing[*]} for the reference side ..."
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
install_missing

cd "$BENCH_TMP"
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v e="$1" -v r="$2" 'BEGIN { printf "%.3f", e / r }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
runs=${BENCH_RUNS:-1}
# Peak resident size in KiB of a command, written to $1.
peak() { local out=$1; shift; /usr/bin/time -f %M -o "$out" "$@"; }

# ---- the data ------------------------------------------------------------
# Six fields, 70 bytes a record; every 50th record deleted.
make_dbf() {
    mkdir -p "$1"
    python3 "$root/bench/make_dbf.py" "$1/BIG.dbf" "$2"
}

make_sqlite() {
    rm -f "$1"
    sqlite3 "$1" <<SQL
CREATE TABLE SALES (ID INTEGER, NAME VARCHAR(40), CITY VARCHAR(30), AMOUNT NUMERIC(12,2), CREATED DATE, NOTE TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO SALES SELECT i, 'customer ' || (i * 7919 % 100000), 'city ' || (i % 500), (i % 100000) / 100.0,
                         date('2020-01-01', '+' || (i % 1500) || ' days'), 'note ' || i FROM n;
CREATE INDEX SALES_IDX ON SALES (CITY, NAME);
SQL
}

echo "making a dBASE table and a SQLite table of 250,000 and of 1,000,000 records ..."
make_dbf small 250000
make_dbf big 1000000
make_sqlite small.db 250000
make_sqlite big.db 1000000
sync

# ---- 1. dBASE into SQLite ------------------------------------------------
eng=""
ref=""
time_ogr() {
    rm -f ogr.sqlite
    sync
    local start
    start=$(now)
    ogr2ogr -f SQLite ogr.sqlite big/BIG.dbf
    ref=$(least "$ref" "$(since "$start")")
}
time_engine() {
    rm -f engine.db
    sync
    local start
    start=$(now)
    peak rss-big.txt "$VODB_BIN/vodbdef" copy "dBASE Folder" big "SQLite Database" engine.db >/dev/null
    eng=$(least "$eng" "$(since "$start")")
}
for ((run = 0; run < runs; run++)); do
    if ((run % 2 == 0)); then time_ogr; time_engine; else time_engine; time_ogr; fi
done
rows=$(sqlite3 engine.db 'SELECT count(*) FROM BIG')
[[ "$rows" == 980000 ]] || { echo "the engine's SQLite table holds $rows records"; exit 1; }
rows=$(sqlite3 ogr.sqlite 'SELECT count(*) FROM big')
echo "ogr2ogr's table holds $rows records"
rm -f engine.db
peak rss-small.txt "$VODB_BIN/vodbdef" copy "dBASE Folder" small "SQLite Database" engine.db >/dev/null
dbf_small=$(cat rss-small.txt)
dbf_big=$(cat rss-big.txt)
echo "dBASE -> SQLite, 1,000,000 records (best of $runs): vodbdef ${eng} s, ogr2ogr ${ref} s"
echo "  vodbdef peak memory: $(mib "$dbf_small") MiB for 250,000 records, $(mib "$dbf_big") MiB for 1,000,000"
echo "RESULT copy-dbase-to-sqlite-1M $(ratio "$eng" "$ref") 0.999"
echo "RESULT copy-dbase-to-sqlite-memory-growth $(ratio "$dbf_big" "$dbf_small") 1.10"
rm -f engine.db ogr.sqlite

# ---- 2. SQLite into PostgreSQL -------------------------------------------
if ! command -v pg_config >/dev/null && ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
    echo "the PostgreSQL server is not installed; the SQLite to PostgreSQL case is skipped"
    exit 0
fi
pgdir=$(mktemp -d /tmp/vodb-bench-pg.XXXXXX)
trap '"$root/scripts/pg-throwaway" stop "$pgdir"' EXIT
server=$("$root/scripts/pg-throwaway" start "$pgdir" --durable)
socket=$(sed -E 's/.*host=([^ ]+).*/\1/' <<<"$server")
sql() { PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 "$server dbname=$1" "${@:2}"; }
fresh() { sql postgres -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1" -c "CHECKPOINT"; }

eng=""
ref=""
time_pgloader() {
    fresh reference
    local start
    start=$(now)
    pgloader --quiet --root-dir "$BENCH_TMP/pgloader" "$BENCH_TMP/big.db" \
        "postgresql://postgres@unix:$socket:5432/reference" >pgloader.log 2>&1 || { cat pgloader.log; exit 1; }
    ref=$(least "$ref" "$(since "$start")")
}
time_engine() {
    sql postgres -c "DROP DATABASE IF EXISTS engine" -c "CHECKPOINT"
    local start
    start=$(now)
    peak rss-big.txt "$VODB_BIN/vodbdef" copy "SQLite Database" big.db "PostgreSQL Database" "$server dbname=engine" \
        >/dev/null
    eng=$(least "$eng" "$(since "$start")")
}
for ((run = 0; run < runs; run++)); do
    if ((run % 2 == 0)); then time_pgloader; time_engine; else time_engine; time_pgloader; fi
done
rows=$(sql engine -At -c 'SELECT count(*) FROM "SALES"')
[[ "$rows" == 1000000 ]] || { echo "the engine's PostgreSQL table holds $rows rows"; exit 1; }
rows=$(sql reference -At -c 'SELECT count(*) FROM sales')
[[ "$rows" == 1000000 ]] || { echo "pgloader's table holds $rows rows"; cat pgloader.log; exit 1; }
echo "indexes made: vodbdef $(sql engine -At -c "SELECT count(*) FROM pg_indexes WHERE tablename = 'SALES'"), \
pgloader $(sql reference -At -c "SELECT count(*) FROM pg_indexes WHERE tablename = 'sales'")"
sql postgres -c "DROP DATABASE IF EXISTS engine"
peak rss-small.txt "$VODB_BIN/vodbdef" copy "SQLite Database" small.db "PostgreSQL Database" "$server dbname=engine" \
    >/dev/null
pg_small=$(cat rss-small.txt)
pg_big=$(cat rss-big.txt)
echo "SQLite -> PostgreSQL, 1,000,000 rows with an index (best of $runs): vodbdef ${eng} s, pgloader ${ref} s"
echo "  vodbdef peak memory: $(mib "$pg_small") MiB for 250,000 rows, $(mib "$pg_big") MiB for 1,000,000"
echo "RESULT copy-sqlite-to-postgresql-1M $(ratio "$eng" "$ref") 0.999"
echo "RESULT copy-sqlite-to-postgresql-memory-growth $(ratio "$pg_big" "$pg_small") 1.10"
