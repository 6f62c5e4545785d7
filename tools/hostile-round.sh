#!/usr/bin/env bash
# The third hostile round against one build's programs, as root (it mounts a tmpfs and makes
# files of another user): planted links, a squatted temporary folder, huge settings files,
# formula-like names, control characters, spoilt encodings, a hot journal on a read-only disk,
# an export over a file. Prints what each program did.
# usage: tools/hostile-round.sh BIN WORK   (BIN: a build's bin folder; WORK: made anew)
set -u
bin=$1; work=$2
rm -rf "$work"; mkdir -p "$work/in"; cd "$work"
"$bin/qorvel-genmonth" --out in --month 202404 --acts 3000 --drugs 400 >/dev/null
"$bin/setupdb" >/dev/null
"$bin/claimintake" --month 202404 --pattern 1 --en in/en.txt --fn in/fn.txt --eg in/eg.txt --fg in/fg.txt \
  --etc $(ls in/mh*.xlsx) --y in/y.csv >/dev/null 2>&1
code=$(sqlite3 qorvel.sqlite3 "select yjcode from yak order by yjcode limit 1")

echo "## 1 report onto a planted link / a dangling link"
echo "root's file" > victim; ln -s "$work/victim" 後発医薬品使用率_202404.pdf; ln -s "$work/nowhere" dangling.pdf
"$bin/usagecalc" --report 後発医薬品使用率_202404.pdf --month 202404 >/dev/null 2>&1; echo "rc $?"
"$bin/usagecalc" --report dangling.pdf --month 202404 >/dev/null 2>&1
printf 'victim: %s; name is %s; dangling target created: %s\n' "$(head -c 20 victim | tr -d '\n')" \
  "$(stat -c %F 後発医薬品使用率_202404.pdf)" "$( [ -e nowhere ] && echo yes || echo no)"

echo "## 2 presence with a squatted temporary folder"
mkdir -p t && chmod 1777 t && mkdir t/runtime-root && chmod 777 t/runtime-root && chown 65534 t/runtime-root
(cd "$work" && env -u XDG_RUNTIME_DIR TMPDIR="$work/t" QT_QPA_PLATFORM=offscreen timeout 3 "$bin/drugflags" >/dev/null 2>&1)
echo "files our window put in the shared folder: $(find t -maxdepth 1 -name 'TF_*' | wc -l); in runtime-root: $(ls t/runtime-root | wc -l); private: $(ls -d t/qorvel-* 2>/dev/null | xargs -r stat -c '%n %a %U')"

echo "## 3 settings: one 500 MB line; 1M unknown codes (10 MB)"
{ echo "YJコード"; head -c 500000000 /dev/zero | tr '\0' x; echo; } > huge.csv
/usr/bin/time -f "%e s, peak %M KB" "$bin/drugflags" --import-settings huge.csv --dry-run 2>&1 >/dev/null | grep -v "exited with" | cut -c1-160
seq -f "C%011g" 1 1000000 > unknown.csv
/usr/bin/time -f "%e s, peak %M KB" "$bin/drugflags" --import-settings unknown.csv --dry-run 2>&1 >/dev/null | grep -v "exited with" | cut -c1-160
rm -f huge.csv

echo "## 4 formula-like names in the export"
sqlite3 qorvel.sqlite3 "update yak set name='=HYPERLINK(\"http://x\",\"y\")' where yjcode='$code'; insert or replace into ms_yak values('$code',0.5,1)" 2>&1
"$bin/drugflags" --export-settings export.csv >/dev/null; grep -a HYPERLINK export.csv
"$bin/drugflags" --import-settings export.csv >/dev/null 2>&1; echo "import of the export: rc $?"

echo "## 5 control characters"
printf 'YJコード,係数\n%s,1\033[31mRED\n' "$code" > esc.csv
"$bin/drugflags" --import-settings esc.csv 2>&1 >/dev/null | od -c | grep -c '033' | sed 's/^/raw ESC bytes on stderr (lines of od with one): /'
printf 'YJコード,係数\n%s,0\0005\n' "$code" > nul.csv
"$bin/drugflags" --import-settings nul.csv 2>&1 >/dev/null | cut -c1-200
sqlite3 qorvel.sqlite3 "update yak set name=char(8238)||'cba'||char(10)||'next' where yjcode='$code'"
echo "search table, lines: $("$bin/drugflags" --search "$code" | wc -l) (title and one row); raw U+202E: $("$bin/drugflags" --search "$code" | grep -c $'\u202e')"

echo "## 6 encodings"
printf 'YJコード,名称\n%s,ロキソ\n%s,アム\n%s,x\377\n' "$code" "$code" "$code" > bad8.csv
"$bin/drugflags" --import-settings bad8.csv --dry-run 2>&1 >/dev/null | cut -c1-200
printf '\377\376\0\0Y\0\0\0J\0\0\0' > u32.csv
"$bin/drugflags" --import-settings u32.csv --dry-run 2>&1 >/dev/null | cut -c1-200

echo "## 7 read-only file with a hot journal"
mkdir -p ro && mount -t tmpfs -o size=64m tmpfs ro && cp qorvel.sqlite3 ro/ && printf '\331\325\005\371\040\241\143\327' > ro/qorvel.sqlite3-journal && mount -o remount,ro ro
(cd ro && "$bin/usagecalc" --month 202404 2>&1 >/dev/null | cut -c1-240; echo "rc ${PIPESTATUS[0]}")
umount ro

echo "## 8 export over an existing 0644 file; an export that cannot be written"
echo old > kept.csv; chmod 644 kept.csv
"$bin/drugflags" --export-settings kept.csv >/dev/null; echo "mode after: $(stat -c %a kept.csv)"
"$bin/drugflags" --export-settings "no folder/x.csv" 2>&1 | cut -c1-200
