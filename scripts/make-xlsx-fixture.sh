#!/usr/bin/env bash
# Makes the workbook fixture tests/data/lo-active-second.xlsx and the CSV that the
# spreadsheet program itself exports from it (tests/data/lo-active-second.csv).
#
# Needs LibreOffice Calc on this machine (apt-get install --no-install-recommends
# libreoffice-calc). It is not part of the test command: the two files are committed,
# and the test compares our converter's output with the committed CSV.
#
# How: the workbook is described as a flat OpenDocument spreadsheet (.fods) below, with
# two sheets and the SECOND one active; LibreOffice converts it to .xlsx, then loads that
# .xlsx and exports it as CSV (UTF-8, comma, '"' as text delimiter, quoting only when
# needed, cells as shown). The CSV export writes the sheet that is active in the file.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/lo-active-second.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:settings>
  <config:config-item-set config:name="ooo:view-settings">
   <config:config-item-map-indexed config:name="Views">
    <config:config-item-map-entry>
     <config:config-item config:name="ViewId" config:type="string">view1</config:config-item>
     <config:config-item config:name="ActiveTable" config:type="string">Data</config:config-item>
     <config:config-item-map-named config:name="Tables">
      <config:config-item-map-entry config:name="First">
       <config:config-item config:name="CursorPositionX" config:type="int">0</config:config-item>
       <config:config-item config:name="CursorPositionY" config:type="int">0</config:config-item>
      </config:config-item-map-entry>
      <config:config-item-map-entry config:name="Data">
       <config:config-item config:name="CursorPositionX" config:type="int">1</config:config-item>
       <config:config-item config:name="CursorPositionY" config:type="int">1</config:config-item>
      </config:config-item-map-entry>
     </config:config-item-map-named>
    </config:config-item-map-entry>
   </config:config-item-map-indexed>
  </config:config-item-set>
 </office:settings>
 <office:automatic-styles>
  <number:date-style style:name="Ndate">
   <number:year number:style="long"/><number:text>/</number:text>
   <number:month/><number:text>/</number:text><number:day/>
  </number:date-style>
  <number:date-style style:name="Ndatetime">
   <number:year number:style="long"/><number:text>/</number:text>
   <number:month/><number:text>/</number:text><number:day/><number:text> </number:text>
   <number:hours/><number:text>:</number:text><number:minutes number:style="long"/>
   <number:text>:</number:text><number:seconds number:style="long"/>
  </number:date-style>
  <number:boolean-style style:name="Nbool"><number:boolean/></number:boolean-style>
  <style:style style:name="cbool" style:family="table-cell" style:data-style-name="Nbool"/>
  <style:style style:name="cdate" style:family="table-cell" style:data-style-name="Ndate"/>
  <style:style style:name="cdatetime" style:family="table-cell" style:data-style-name="Ndatetime"/>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="First">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>not this sheet</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Data">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>品名</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>数量</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>単価</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>区分</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>備考</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>a,b</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1"/>
     <table:table-cell office:value-type="float" office:value="0.1"/>
     <table:table-cell office:value-type="boolean" office:boolean-value="true" table:style-name="cbool"/>
     <table:table-cell office:value-type="date" office:date-value="2024-04-01" table:style-name="cdate"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>say "hi"</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="42"/>
     <table:table-cell office:value-type="float" office:value="0.3333333333333333"/>
     <table:table-cell office:value-type="boolean" office:boolean-value="false" table:style-name="cbool"/>
     <table:table-cell office:value-type="date" office:date-value="2024-12-31T13:45:30" table:style-name="cdatetime"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>line1</text:p><text:p>line2</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="123456789012345"/>
     <table:table-cell office:value-type="float" office:value="-2.5"/>
     <table:table-cell/>
     <table:table-cell office:value-type="float" office:value="0.001"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="5"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>アセトアミノフェン錠200mg「ＸＸ」</text:p></table:table-cell>
     <table:table-cell/>
     <table:table-cell office:value-type="float" office:value="0.25"/>
     <table:table-cell office:value-type="float" office:value="1234.5678"/>
    </table:table-row>
    <table:table-row>
     <table:table-cell/>
     <table:table-cell office:value-type="float" office:value="3"/>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS

lo=(soffice --headless --norestore "-env:UserInstallation=file://$work/profile")
"${lo[@]}" --convert-to xlsx --outdir "$work" "$work/lo-active-second.fods" >/dev/null
# A headless load does not apply the view settings of the .fods, so the first .xlsx has
# activeTab="0". Mark the second sheet active in that file and let LibreOffice load and
# save it once more: the committed workbook is written entirely by LibreOffice.
mkdir "$work/pass1"
python3 - "$work/lo-active-second.xlsx" "$work/pass1/lo-active-second.xlsx" <<'PY'
import sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == "xl/workbook.xml":
            data = data.replace(b'activeTab="0"', b'activeTab="1"')
        zout.writestr(item, data)
PY
mkdir "$work/pass2"
"${lo[@]}" --convert-to xlsx --outdir "$work/pass2" "$work/pass1/lo-active-second.xlsx" >/dev/null
cp "$work/pass2/lo-active-second.xlsx" "$out/lo-active-second.xlsx"
# 44 comma, 34 '"', 76 UTF-8, first line 1, default cell format and language, quote only
# when needed (false), detect special numbers (true), save cell contents as shown (true),
# no formulas, no trimming, and sheet 2: a headless export has no view and would write
# the first sheet, so it is told which sheet is the active one.
"${lo[@]}" --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,2' \
  --outdir "$work" "$out/lo-active-second.xlsx" >/dev/null
# With a sheet number the export names its file after the sheet.
cp "$work/lo-active-second-Data.csv" "$out/lo-active-second.csv"
echo "wrote $out/lo-active-second.xlsx and $out/lo-active-second.csv"
