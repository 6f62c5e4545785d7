#!/usr/bin/env bash
# Writes the workbooks built to exhaust the converter, all small files, into a folder as
# seeds of its fuzzer: made here rather than committed.
#   bash tests/fuzz/make-hostile-seeds.sh BIN_DIR OUT_DIR   (BIN_DIR holds hostile-xlsx)
set -euo pipefail
bin=$1
out=$2
mkdir -p "$out"
"$bin/hostile-xlsx" shared-string $((200 << 20)) "$out/shared-string-200mb.xlsx"
"$bin/hostile-xlsx" shared-strings 53000000 "$out/shared-strings-53m.xlsx"
"$bin/hostile-xlsx" wide-rows 200000 "$out/wide-rows-200000.xlsx"
"$bin/hostile-xlsx" attribute $((100 << 20)) "$out/attribute-100mb.xlsx"
"$bin/hostile-xlsx" number-format $((50 << 20)) "$out/number-format-50mb.xlsx"
