#!/usr/bin/env bash
# The main job on a generated sample month: installs what is missing, builds, writes a
# month of input files, creates the database, imports the month headless, and prints the
# calculator's result. Everything lands in build/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

bin="$PWD/build/bin"
sample="$PWD/build/sample"
month="${MONTH:-202404}"
rm -rf "$sample"
mkdir -p "$sample/input"

echo "== generating a sample month ($month) in $sample/input"
"$bin/qorvel-genmonth" --out "$sample/input" --month "$month" --acts 5000 --drugs 600 >/dev/null
ls -l "$sample/input" | tail -n +2

cd "$sample"
echo "== creating the database"
"$bin/setupdb"

echo "== importing the month (claimintake, headless)"
workbook=$(ls input/mh*.xlsx)
"$bin/claimintake" --month "$month" --pattern 1 \
  --en input/en.txt --fn input/fn.txt --eg input/eg.txt --fg input/fg.txt \
  --etc "$workbook" --y input/y.csv

echo "== rows in the database"
for t in En Fn Eg Fg EFn EFg kyak yak ms_yak; do
  printf '%-7s %s\n' "$t" "$(sqlite3 qorvel.sqlite3 "select count(*) from $t")"
done

echo "== excluding one drug and halving another (drugflags, headless)"
first=$(sqlite3 qorvel.sqlite3 "select yjcode from yak order by yjcode limit 1")
second=$(sqlite3 qorvel.sqlite3 "select yjcode from yak order by yjcode limit 1 offset 1")
"$bin/drugflags" --set "$first" 1 "1:する"
"$bin/drugflags" --set "$second" 0.5 "0:しない"
"$bin/drugflags" --search "$second" --format table

echo "== the month's generic share (usagecalc, headless)"
"$bin/usagecalc" --month "$month" --pattern 1

cat <<EOT

The database is $sample/qorvel.sqlite3. To open the windows on it:
  cd $sample && $bin/claimintake     # the import window
  cd $sample && $bin/drugflags       # the master editor
  cd $sample && $bin/usagecalc       # the calculator
EOT
