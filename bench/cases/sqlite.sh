#!/usr/bin/env bash
# SQLite: (1) rebuild of a 1,000,000-row table (six columns, one two-field
# index) by the engine against the sqlite3 command running the minimal
# equivalent SQL on a copy of the same file, one run each (BENCH_RUNS=n
# takes the best of n runs of each side, for a busy machine); (2) reading
# the definitions of 1,000 tables of 20 fields against "sqlite3 FILE .schema".
set -euo pipefail
: "${VODB_BIN:?}" "${BENCH_TMP:?}"

if ! command -v sqlite3 >/dev/null; then
    echo "the sqlite3 command is not installed; SQLite cases skipped"
    exit 0
fi

type="SQLite Database"
cd "$BENCH_TMP"
rm -f big.db schema.db reference.db engine.db
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v e="$1" -v r="$2" 'BEGIN { printf "%.3f", e / r }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
runs=${BENCH_RUNS:-1}

# ---- 1. rebuild ----------------------------------------------------------
echo "making a table of 1,000,000 rows ..."
sqlite3 big.db <<'SQL'
CREATE TABLE SALES (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(30), AMOUNT NUMERIC(12,2),
                    CREATED DATE, NOTE TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO SALES SELECT i, 'customer ' || (i * 7919 % 100000), 'city ' || (i % 500), (i % 100000) / 100.0,
                         date('2020-01-01', '+' || (i % 1500) || ' days'), 'note ' || i FROM n;
CREATE INDEX SALES_IDX ON SALES (CITY, NAME);
SQL
# The change: NAME grows from 40 to 60 characters and NOTE is dropped,
# which SQLite cannot do with ALTER TABLE alone.
cat >reference.sql <<'SQL'
BEGIN;
CREATE TABLE new_SALES (ID INTEGER PRIMARY KEY, NAME VARCHAR(60), CITY VARCHAR(30), AMOUNT NUMERIC(12,2), CREATED DATE);
INSERT INTO new_SALES (ID, NAME, CITY, AMOUNT, CREATED) SELECT ID, NAME, CITY, AMOUNT, CREATED FROM SALES;
DROP TABLE SALES;
ALTER TABLE new_SALES RENAME TO SALES;
CREATE INDEX SALES_IDX ON SALES (CITY, NAME);
COMMIT;
SQL
time_reference() {
    sync # the other side's writes are not this side's to wait for
    local start
    start=$(now)
    sqlite3 reference.db <reference.sql
    ref=$(least "$ref" "$(since "$start")")
}
time_engine() {
    sync
    local start
    start=$(now)
    "$VODB_BIN/vodbdef" build "$type" engine.db SALES --field ID:Integer --field NAME:Character:60 \
        --field CITY:Character:30 --field AMOUNT:Numeric:12:2 --field CREATED:Date --index CITY --index NAME \
        2>engine.err || { cat engine.err; exit 1; }
    eng=$(least "$eng" "$(since "$start")")
}
ref=""
eng=""
for ((run = 0; run < runs; run++)); do
    cp big.db reference.db
    cp big.db engine.db
    if ((run % 2 == 0)); then
        time_reference
        time_engine
    else
        time_engine
        time_reference
    fi
    for db in reference.db engine.db; do
        rows=$(sqlite3 "$db" "SELECT count(*) FROM SALES")
        [[ "$rows" == 1000000 ]] || { echo "$db holds $rows rows after the rebuild"; exit 1; }
    done
done
rm -f big.db
echo "rebuild of 1,000,000 rows (best of $runs): engine ${eng} s, sqlite3 ${ref} s"
echo "RESULT sqlite-rebuild-1M $(ratio "$eng" "$ref") 1.10"
rm -f reference.db engine.db

# ---- 2. reading definitions ------------------------------------------------
echo "making 1,000 tables of 20 fields ..."
awk 'BEGIN {
    split("VARCHAR(20) INTEGER NUMERIC(10,2) REAL DATE DATETIME BOOLEAN TEXT BLOB VARCHAR(100)", t, " ");
    print "BEGIN;";
    for (i = 1; i <= 1000; i++) {
        s = "CREATE TABLE T" i " (";
        for (f = 1; f <= 20; f++) s = s (f > 1 ? ", " : "") "F" f " " t[(i + f) % 10 + 1];
        print s ");";
        print "CREATE INDEX T" i "_IDX ON T" i " (F1, F2 DESC);";
    }
    print "COMMIT;";
}' | sqlite3 schema.db

# Short runs: ten of each, alternating, summed.
loads=10
ref=0
eng=0
for ((i = 0; i < loads; i++)); do
    start=$(now)
    sqlite3 schema.db .schema >/dev/null
    ref=$(awk -v a="$ref" -v b="$(since "$start")" 'BEGIN { print a + b }')
    start=$(now)
    "$VODB_BIN/vodbdef" show "$type" schema.db >/dev/null
    eng=$(awk -v a="$eng" -v b="$(since "$start")" 'BEGIN { print a + b }')
done
read -r alone tables < <("$VODB_BIN/bench_read_definitions" "$type" schema.db 5)
[[ "$tables" == 1000 ]] || { echo "the engine read $tables tables"; exit 1; }
echo "definitions of 1,000 tables x 20 fields, $loads loads each: vodbdef show ${eng} s, sqlite3 .schema ${ref} s"
echo "the engine call alone (open, field types, ReadDefinitions): ${alone} s per load"
echo "RESULT sqlite-read-1000-tables $(ratio "$eng" "$ref")"
