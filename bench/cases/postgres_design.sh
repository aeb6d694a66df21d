#!/usr/bin/env bash
# PostgreSQL, on a throwaway server of its own (scripts/pg-throwaway, with
# fsync on), a 1,000,000-row table with a primary key:
#   (1) making a field required through the engine (bench_design: open,
#       read, give the design, build), against psql running ALTER TABLE ...
#       SET NOT NULL; goal <= 1.10;
#   (2) adding a unique index through the engine, against psql running
#       CREATE UNIQUE INDEX; goal <= 1.10.
# Each side works on its own copy of the database. BENCH_RUNS=n takes the
# best of n runs of each side, for a busy machine.
set -euo pipefail
: "${VODB_BIN:?}" "${BENCH_TMP:?}"
root=${VODB_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}

if ! command -v pg_config >/dev/null || ! command -v psql >/dev/null; then
    echo "the PostgreSQL server or psql is not installed; PostgreSQL cases skipped"
    exit 0
fi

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
CREATE TABLE "SALES" ("ID" integer PRIMARY KEY, "CODE" varchar(20), "NAME" varchar(40), "CITY" varchar(30),
                      "AMOUNT" numeric(12,2), "NOTE" text);
INSERT INTO "SALES" SELECT i, 'C' || i, 'customer ' || (i::bigint * 7919 % 100000), 'city ' || (i % 500),
                           (i % 100000) / 100.0, 'note ' || i FROM generate_series(1, 1000000) AS i;
VACUUM ANALYZE "SALES";
SQL

fresh() {
    sql postgres -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1 TEMPLATE big STRATEGY FILE_COPY"
    sql postgres -c "CHECKPOINT"
}
# time_side NAME REFERENCE-SQL ENGINE-ARGS...: sets ref_NAME and eng_NAME to the best times.
time_side() {
    local name=$1 reference=$2 start t
    shift 2
    fresh reference
    start=$(now)
    sql reference -c "$reference"
    t=$(since "$start")
    printf -v "ref_$name" '%s' "$(least "$(eval echo "\${ref_$name:-}")" "$t")"
    fresh engine
    start=$(now)
    "$VODB_BIN/bench_design" "$type" "$server dbname=engine" SALES "$@" 2>"$BENCH_TMP/engine.err" ||
        { cat "$BENCH_TMP/engine.err"; exit 1; }
    t=$(since "$start")
    printf -v "eng_$name" '%s' "$(least "$(eval echo "\${eng_$name:-}")" "$t")"
}
for ((run = 0; run < runs; run++)); do
    time_side required 'ALTER TABLE "SALES" ALTER COLUMN "CITY" SET NOT NULL' required CITY
    [[ $(sql engine -At -c "SELECT attnotnull FROM pg_attribute WHERE attrelid = '\"SALES\"'::regclass AND attname = 'CITY'") == t ]] ||
        { echo "the engine did not make CITY required"; exit 1; }
    time_side unique 'CREATE UNIQUE INDEX "SALES_code" ON "SALES" ("CODE")' unique SALES_code CODE
    [[ $(sql engine -At -c "SELECT count(*) FROM pg_indexes WHERE indexname = 'SALES_code' AND indexdef LIKE 'CREATE UNIQUE%'") == 1 ]] ||
        { echo "the engine did not add the unique index"; exit 1; }
done
echo "a field made required on 1,000,000 rows (best of $runs): engine ${eng_required} s, psql ${ref_required} s"
echo "a unique index on 1,000,000 rows (best of $runs): engine ${eng_unique} s, psql ${ref_unique} s"
echo "RESULT postgres-required-1M $(ratio "$eng_required" "$ref_required") 1.10"
echo "RESULT postgres-unique-index-1M $(ratio "$eng_unique" "$ref_unique") 1.10"
