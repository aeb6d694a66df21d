#!/usr/bin/env bash
# PostgreSQL, on a throwaway server of its own (scripts/pg-throwaway, with
# fsync on as a real server has it), a 1,000,000-row table of six fields
# with a primary key and a two-field index:
#   (1) putting its fields in a new order through vodbdef, against psql
#       running the minimal SQL for the same rewrite (new table, copy, drop,
#       rename, key, index, fresh statistics); goal <= 1.10;
#   (2) adding one field at the end through vodbdef, against that same psql
#       rewrite; goal <= 0.05.
# Each side works on its own copy of the database. BENCH_RUNS=n takes the
# best of n runs of each side, for a busy machine.
set -euo pipefail
: "${VODB_BIN:?}" "${BENCH_TMP:?}"
root=${VODB_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}

if ! command -v pg_config >/dev/null || ! command -v psql >/dev/null; then
    echo "the PostgreSQL server or psql is not installed; PostgreSQL cases skipped"
    exit 0
fi

# A socket path is short: the server's folder goes under /tmp.
pgdir=$(mktemp -d /tmp/vodb-bench-pg.XXXXXX)
trap '"$root/scripts/pg-throwaway" stop "$pgdir"' EXIT
server=$("$root/scripts/pg-throwaway" start "$pgdir" --durable)
sql() { PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 "$server dbname=$1" "${@:2}"; }

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v e="$1" -v r="$2" 'BEGIN { printf "%.3f", e / r }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
runs=${BENCH_RUNS:-1}
type="PostgreSQL Database"

echo "making a table of 1,000,000 rows ..."
sql postgres -c "CREATE DATABASE big"
sql big <<'SQL'
CREATE TABLE "SALES" ("ID" integer PRIMARY KEY, "NAME" varchar(40), "CITY" varchar(30), "AMOUNT" numeric(12,2),
                      "CREATED" date, "NOTE" text);
INSERT INTO "SALES" SELECT i, 'customer ' || (i::bigint * 7919 % 100000), 'city ' || (i % 500), (i % 100000) / 100.0,
                           date '2020-01-01' + (i % 1500), 'note ' || i FROM generate_series(1, 1000000) AS i;
CREATE INDEX "SALES_idx" ON "SALES" ("CITY", "NAME");
VACUUM ANALYZE "SALES";
SQL

# The new order: CITY first.
cat >"$BENCH_TMP/reorder.sql" <<'SQL'
BEGIN;
CREATE TABLE new_sales ("CITY" varchar(30), "ID" integer NOT NULL, "NAME" varchar(40), "AMOUNT" numeric(12,2),
                        "CREATED" date, "NOTE" text);
INSERT INTO new_sales ("CITY", "ID", "NAME", "AMOUNT", "CREATED", "NOTE")
    SELECT "CITY", "ID", "NAME", "AMOUNT", "CREATED", "NOTE" FROM "SALES";
DROP TABLE "SALES";
ALTER TABLE new_sales RENAME TO "SALES";
ALTER TABLE "SALES" ADD CONSTRAINT "SALES_pkey" PRIMARY KEY ("ID");
CREATE INDEX "SALES_idx" ON "SALES" ("CITY", "NAME");
ANALYZE "SALES";
COMMIT;
SQL
fields=(--field CITY:Character:30 --field ID:Integer --field NAME:Character:40 --field AMOUNT:Numeric:12:2
        --field CREATED:Date --field NOTE:Text --index CITY --index NAME)
added=(--field ID:Integer --field NAME:Character:40 --field CITY:Character:30 --field AMOUNT:Numeric:12:2
       --field CREATED:Date --field NOTE:Text --field EXTRA:Character:20 --index CITY --index NAME)

fresh() {
    sql postgres -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1 TEMPLATE big STRATEGY FILE_COPY"
    sql postgres -c "CHECKPOINT"
}
time_reference() {
    fresh reference
    local start
    start=$(now)
    sql reference -f "$BENCH_TMP/reorder.sql"
    ref=$(least "$ref" "$(since "$start")")
}
time_engine() {
    fresh engine
    local start
    start=$(now)
    "$VODB_BIN/vodbdef" build "$type" "$server dbname=engine" SALES "${fields[@]}" 2>"$BENCH_TMP/engine.err" ||
        { cat "$BENCH_TMP/engine.err"; exit 1; }
    eng=$(least "$eng" "$(since "$start")")
}
time_add() {
    fresh added
    local start
    start=$(now)
    "$VODB_BIN/vodbdef" build "$type" "$server dbname=added" SALES "${added[@]}" 2>"$BENCH_TMP/engine.err" ||
        { cat "$BENCH_TMP/engine.err"; exit 1; }
    add=$(least "$add" "$(since "$start")")
}
ref=""
eng=""
add=""
for ((run = 0; run < runs; run++)); do
    if ((run % 2 == 0)); then
        time_reference
        time_engine
    else
        time_engine
        time_reference
    fi
    time_add
    for db in reference engine added; do
        rows=$(sql "$db" -At -c 'SELECT count(*) FROM "SALES"')
        [[ "$rows" == 1000000 ]] || { echo "$db holds $rows rows after the build"; exit 1; }
    done
    first=$(sql engine -At -c "SELECT attname FROM pg_attribute WHERE attrelid = '\"SALES\"'::regclass AND attnum = 1")
    [[ "$first" == CITY ]] || { echo "the engine's table starts with $first"; exit 1; }
done
echo "new order of 1,000,000 rows (best of $runs): engine ${eng} s, psql ${ref} s"
echo "one field added to 1,000,000 rows (best of $runs): engine ${add} s"
echo "RESULT postgres-reorder-1M $(ratio "$eng" "$ref") 1.10"
echo "RESULT postgres-add-field-1M $(ratio "$add" "$ref") 0.05"
