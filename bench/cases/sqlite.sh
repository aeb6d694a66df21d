#!/usr/bin/env bash
# SQLite: (1) rebuild of a 1,000,000-row table (six columns, one two-field
# index) by the engine against the sqlite3 command running the minimal
# equivalent SQL on a copy of the same file, one run each (BENCH_RUNS=n
# takes the best of n runs of each side, for a busy machine); (2) one field
# added at the end, and one field renamed, on that table, against sqlite3
# running the 12-step procedure for the same change (goal 0.05), and what
# planning a change costs; (3) reading the definitions of 1,000 tables of
# 20 fields against "sqlite3 FILE .schema".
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
        --drop NOTE 2>engine.err || { cat engine.err; exit 1; }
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
echo "rebuild of 1,000,000 rows (best of $runs): engine ${eng} s, sqlite3 ${ref} s"
echo "RESULT sqlite-rebuild-1M $(ratio "$eng" "$ref") 1.10"
rm -f reference.db engine.db

# ---- 2. one field added at the end, one field renamed ------------------------
# The engine changes the table in place; the reference is the sqlite3 command
# running SQLite's 12-step procedure for general table changes for the same
# change (new table, copy, drop, rename, index, foreign key check).
twelve_steps() { # $1: the new table's columns, $2: its columns filled, $3: from these, $4: the index
    cat <<SQL
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE new_SALES ($1);
INSERT INTO new_SALES ($2) SELECT $3 FROM SALES;
DROP TABLE SALES;
ALTER TABLE new_SALES RENAME TO SALES;
CREATE INDEX SALES_IDX ON SALES ($4);
PRAGMA foreign_key_check;
COMMIT;
PRAGMA foreign_keys = ON;
SQL
}
columns="ID INTEGER PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(30), AMOUNT NUMERIC(12,2), CREATED DATE, NOTE TEXT"
all="ID, NAME, CITY, AMOUNT, CREATED, NOTE"
twelve_steps "$columns, EXTRA VARCHAR(20)" "$all" "$all" "CITY, NAME" >add.sql
twelve_steps "${columns/NAME/TITLE}" "${all/NAME/TITLE}" "$all" "CITY, TITLE" >rename.sql
# The fields in their stored order.
add_args=(--field ID:Integer --field NAME:Character:40 --field CITY:Character:30 --field AMOUNT:Numeric:12:2
          --field CREATED:Date --field NOTE:Text --field EXTRA:Character:20 --index CITY --index NAME)
rename_args=(--rename NAME:TITLE --field ID:Integer --field TITLE:Character:40 --field CITY:Character:30
             --field AMOUNT:Numeric:12:2 --field CREATED:Date --field NOTE:Text --index CITY --index TITLE)
names=$(sqlite3 big.db "SELECT sum(length(NAME)) FROM SALES")
in_place() { # $1: name, $2: reference SQL, $3: where the names are afterwards; then the engine's arguments
    local name=$1 sqlfile=$2 column=$3
    shift 3
    local r="" e="" start
    for ((run = 0; run < runs; run++)); do
        cp big.db reference.db
        cp big.db engine.db
        sync
        start=$(now)
        sqlite3 reference.db <"$sqlfile" >/dev/null
        r=$(least "$r" "$(since "$start")")
        sync
        start=$(now)
        "$VODB_BIN/vodbdef" build "$type" engine.db SALES "$@" 2>engine.err || { cat engine.err; exit 1; }
        e=$(least "$e" "$(since "$start")")
        for db in reference.db engine.db; do
            got=$(sqlite3 "$db" "SELECT count(*) || ' ' || sum(length($column)) FROM SALES")
            [[ "$got" == "1000000 $names" ]] || { echo "$db holds $got after the change"; exit 1; }
        done
    done
    echo "$name on 1,000,000 rows (best of $runs): engine ${e} s, sqlite3 12 steps ${r} s"
    echo "RESULT sqlite-$name-1M $(ratio "$e" "$r") 0.05"
}
in_place add-field add.sql NAME "${add_args[@]}"
in_place rename-field rename.sql TITLE "${rename_args[@]}"

# What planning costs: the counts a removal needs, and none for an added field.
cp big.db engine.db
for what in "add" "drop"; do
    if [[ $what == add ]]; then plan_args=("${add_args[@]}"); else
        plan_args=(--field ID:Integer --field NAME:Character:40 --field CITY:Character:30 --field AMOUNT:Numeric:12:2
                   --field CREATED:Date --index CITY --index NAME)
    fi
    start=$(now)
    "$VODB_BIN/vodbdef" plan "$type" engine.db SALES "${plan_args[@]}" >plan.out
    echo "planning a field's $what on 1,000,000 rows: $(since "$start") s ($(head -n 1 plan.out))"
done
rm -f big.db reference.db engine.db add.sql rename.sql plan.out

# ---- 3. reading definitions ------------------------------------------------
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
