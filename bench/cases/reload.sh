#!/usr/bin/env bash
# Full reload of a 1,000-table SQLite database (20 fields each, an index on
# every table) through the definition object and the real tree window on the
# offscreen platform, against the SQLite driver's ReadDefinitions alone on the
# same file. Goal: at most 2.0.
set -euo pipefail
: "${VODB_BIN:?}" "${BENCH_TMP:?}"

if ! command -v sqlite3 >/dev/null; then
    echo "the sqlite3 command is not installed; reload case skipped"
    exit 0
fi

cd "$BENCH_TMP"
rm -f reload.db
echo "making 1,000 tables of 20 fields, one index each ..."
awk 'BEGIN {
    split("VARCHAR(30) INTEGER NUMERIC(10,2) DATE TEXT REAL VARCHAR(8) SMALLINT", t, " ");
    print "BEGIN;";
    for (i = 1; i <= 1000; i++) {
        s = sprintf("CREATE TABLE T%04d (", i);
        for (f = 1; f <= 20; f++) s = s sprintf("%sF%02d %s", (f > 1 ? ", " : ""), f, t[(i + f) % 8 + 1]);
        print s ");";
        printf "CREATE INDEX T%04d_IDX ON T%04d (F01, F02 DESC);\n", i, i;
    }
    print "COMMIT;";
}' | sqlite3 -bail reload.db

out=$(QT_QPA_PLATFORM=offscreen "$VODB_BIN/bench_reload" reload.db 15)
echo "$out"
ratio=$(awk '$1 == "ratio:" { print $2 }' <<<"$out")
[[ -n "$ratio" ]] || { echo "no ratio measured"; exit 1; }
echo "RESULT dbdef-reload-1000-tables $ratio 2.0"
