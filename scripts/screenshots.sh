#!/usr/bin/env bash
# Pictures of the three windows under Xvfb: the calculator after "表示" on a generated
# month, with its trend and switch candidates views (three months imported, so the trend
# has points), the master editor with its list (one drug excluded, so one red row) and the
# preview of its 一括取込 (a settings file with known and unknown codes), the import window
# in the middle of a run (and asked to close during it, and in its derivation) and after it
# with the run's summary, and the boxes and the file dialog in Japanese. Builds what is
# missing, generates the sample data, and writes claimintake.png, claimintake-closing.png,
# claimintake-deriving.png, claimintake-after.png, drugflags.png, drugflags-import.png,
# usagecalc.png, usagecalc-trend.png, usagecalc-candidates.png, usagecalc-check.png and
# usagecalc-check-mark.png (the check of an earlier month after a shorter Y list and a
# month imported under a mistyped label, and the calculator's warning mark), report.png and
# report-faults.png (the month's report, and that of the checked month, their PDFs drawn by
# pdftoppm), print-dialog.png, question.png, error-details.png,
# file-dialog.png and screen-import.png, screen-editor.png, screen-calc.png (the whole
# screen with each window just opened) into OUTDIR (default ./screenshots). Runs under a
# Japanese locale.
#
#   bash scripts/screenshots.sh [OUTDIR]        BUILD_DIR=... selects the build folder (default build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-./screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
build="${BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
month="${MONTH:-202402}"

for tool in xvfb-run xauth pdftoppm; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (bash scripts/install-deps.sh)"; exit 1; }
done
fc-list | grep "Noto Sans CJK JP" >/dev/null || echo "screenshots: warning: fonts-noto-cjk is not installed; Japanese text will not show"

targets=(setupdb claimintake drugflags usagecalc qorvel-genmonth qorvel-screenshots)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null
bin="$build/bin"

shoot() {
  LANG=ja_JP.UTF-8 LANGUAGE=ja xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/qorvel-screenshots" "$@"
}

work="$build/screenshots-sample"
rm -rf "$work"
mkdir -p "$work/month/input" "$work/run/input"

# The two months before the sample month, each generated with its own seed so that the
# shares differ from month to month; the sample month itself last (its drug list stays).
earlier=("$(date -d "${month}01 -2 month" +%Y%m)" "$(date -d "${month}01 -1 month" +%Y%m)")
echo "== sample months (${earlier[*]} $month) imported headless"
(
  cd "$work/month"
  "$bin/setupdb" >/dev/null
  seed=11
  for m in "${earlier[@]}" "$month"; do
    rm -rf "input" && mkdir -p input
    if [ "$m" = "$month" ]; then
      "$bin/qorvel-genmonth" --out input --month "$m" --acts 5000 --drugs 600 >/dev/null
    else
      "$bin/qorvel-genmonth" --out input --month "$m" --acts 5000 --drugs 600 --seed "$seed" >/dev/null
      seed=$((seed + 1))
    fi
    "$bin/claimintake" --month "$m" --en input/en.txt --fn input/fn.txt --eg input/eg.txt --fg input/fg.txt \
      --etc "$(ls input/mh*.xlsx)" --y input/y.csv >/dev/null
  done
  # One drug excluded (a red row in the editor), one counted at half its quantity.
  first=$("$bin/drugflags" --search "" --format csv | sed -n 2p | cut -d, -f1)
  third=$("$bin/drugflags" --search "" --format csv | sed -n 4p | cut -d, -f1)
  "$bin/drugflags" --set "$first" 1 "1:する" >/dev/null
  "$bin/drugflags" --set "$third" 0.5 "0:しない" >/dev/null
)

echo "== usagecalc"
(cd "$work/month" && shoot --window calc --month "$month" --out "$out/usagecalc.png")
echo "== usagecalc: trend and switch candidates"
(cd "$work/month" && shoot --window trend --month "$month" --out "$out/usagecalc-trend.png")
(cd "$work/month" && shoot --window candidates --month "$month" --out "$out/usagecalc-candidates.png")
echo "== usagecalc: the month's report (headless, no display) and the print dialog"
(cd "$work/month" && env -u DISPLAY "$bin/usagecalc" --report "$work/report.pdf" --month "$month")
pdftoppm -r 110 -png -singlefile "$work/report.pdf" "$out/report"
(cd "$work/month" && shoot --window print --month "$month" --out "$out")
echo "== usagecalc: the check of a month with data faults (on a copy of the sample)"
rm -rf "$work/faulty" && cp -r "$work/month" "$work/faulty"
(
  cd "$work/faulty"
  # Today's Y list again, without its last drugs; and outpatient claims under "202413".
  head -n 520 input/y.csv >input/y-short.csv
  "$bin/claimintake" --month 202413 --fg input/fg.txt --y input/y-short.csv >/dev/null
  shoot --window check --month "${earlier[1]}" --out "$out/usagecalc-check.png"
  env -u DISPLAY "$bin/usagecalc" --report "$work/report-faults.pdf" --month "${earlier[1]}"
)
pdftoppm -r 110 -png -singlefile "$work/report-faults.pdf" "$out/report-faults"
echo "== drugflags"
(cd "$work/month" && shoot --window editor --out "$out/drugflags.png")
echo "== drugflags: the preview of a settings file"
(
  cd "$work/month"
  # Five drugs of the list (a coefficient for two, one counted, three excluded), and two codes
  # that the list does not hold, in code page 932 as a spreadsheet saves it.
  "$bin/drugflags" --search "" --format csv | sed -n '2,6p' | cut -d, -f1 | {
    printf 'YJコード,係数,除外\r\n'
    n=0
    while read -r code; do
      case $n in 0) printf '%s,0.5,1\r\n' "$code" ;; 1) printf '%s,,0\r\n' "$code" ;;
        2) printf '%s,2,1\r\n' "$code" ;; *) printf '%s,,1\r\n' "$code" ;; esac
      n=$((n + 1))
    done
    printf '9999999X9999,,1\r\n1234567A0000,0.5,1\r\n'
  } | iconv -f UTF-8 -t CP932 > settings.csv
  shoot --window preview --file "$work/month/settings.csv" --out "$out/drugflags-import.png"
)

echo "== claimintake, during a run on a larger month"
"$bin/qorvel-genmonth" --out "$work/run/input" --month "$month" --acts 60000 --drugs 600 >/dev/null
(
  cd "$work/run"
  "$bin/setupdb" >/dev/null
  shoot --window import --month "$month" --at 0.45 \
    --en "$work/run/input/en.txt" --fn "$work/run/input/fn.txt" --eg "$work/run/input/eg.txt" \
    --fg "$work/run/input/fg.txt" --y "$work/run/input/y.csv" --out "$out/claimintake.png"
  "$bin/setupdb" >/dev/null
  shoot --window import --month "$month" --at 0.45 --closing \
    --en "$work/run/input/en.txt" --fn "$work/run/input/fn.txt" --eg "$work/run/input/eg.txt" \
    --fg "$work/run/input/fg.txt" --y "$work/run/input/y.csv" --out "$out/claimintake-closing.png"
  "$bin/setupdb" >/dev/null
  shoot --window import --month "$month" --during derive --at 0.45 \
    --en "$work/run/input/en.txt" --fn "$work/run/input/fn.txt" --eg "$work/run/input/eg.txt" \
    --fg "$work/run/input/fg.txt" --y "$work/run/input/y.csv" --out "$out/claimintake-deriving.png"
  "$bin/setupdb" >/dev/null
  shoot --window import --month "$month" --after \
    --en "$work/run/input/en.txt" --fn "$work/run/input/fn.txt" --eg "$work/run/input/eg.txt" \
    --fg "$work/run/input/fg.txt" --etc "$(ls "$work/run/input"/mh*.xlsx)" --y "$work/run/input/y.csv" \
    --out "$out/claimintake-after.png"
)

echo "== boxes and the file dialog (Japanese locale)"
(cd "$work/month" && shoot --window boxes --out "$out")

echo "== each window just opened, on the whole screen"
for w in import editor calc; do
  (cd "$work/month" && shoot --window "$w" --screen --out "$out/screen-$w.png")
done

ls -l "$out"/*.png
