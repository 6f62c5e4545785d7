// The drug list as text. For people, one grid of titles and cell texts, which the master
// editor's grid and the command line's table show alike; for programs, CSV lines and JSON
// with the values as listed. And the preview of settings in bulk, as grids. Plain C++.
#pragma once

#include <string>
#include <vector>

#include "drugflags/bulksettings.h"
#include "shared/core/gridtext.h"
#include "drugflags/masterlogic.h"

namespace qorvel::drugflags {

// The grid's columns, in order.
enum DrugColumn { YjCode, YakCode, Name, Keisu, Flag, DrugColumnCount };

// The text a coefficient is shown and edited with in the grid: rounded to 15 significant
// digits (halves away from zero), without trailing zeros, in exponent form below 1e-4 and
// from 1e15 on ("1", "0.5", "1e+20"); an infinity as "∞".
std::string coefficientText(double keisu);

// The grid's titles and alignments: YJコード and 薬価基準医薬品コード centred, 名称 left,
// 係数 right, 除外 left.
std::vector<GridColumn> drugListColumns();

// One row's texts as the grid shows them: the coefficient by coefficientText, the flag by
// the display rule.
GridRow drugListCells(const DrugRow& row);

// The rows as the grid shows them.
TextGrid drugListGrid(const std::vector<DrugRow>& rows);

// The list as data: the field names, then the values as listed, the coefficient in the
// shortest form that reads back as the same number, whole numbers with ".0" (1.0, as the
// list holds it).
GridRows drugListDataLines(const std::vector<DrugRow>& rows);

// [{"yjcode":…,"yakcode":…,"name":…,"keisu":1.0,"jyogaiflg":"0"}, …] and a line end;
// keisu a number (null when not finite), jyogaiflg the text as listed.
std::string drugListJson(const std::vector<DrugRow>& rows);

// The preview of a settings file's known codes: YJコード, 名称, then the coefficient and the
// exclusion now and after the import, as the grid shows them.
TextGrid knownSettingsGrid(const SettingsPreview& preview);

// The codes the latest drug list does not hold: the file's line and the code.
TextGrid unknownCodesGrid(const SettingsPreview& preview);

// The captions of the two grids, with their numbers of codes.
std::string knownSettingsCaption(const SettingsPreview& preview);
std::string unknownCodesCaption(const SettingsPreview& preview);

// What an import or an export did, in a sentence.
std::string savedSettingsText(std::size_t drugs);
std::string exportedSettingsText(std::size_t drugs);

} // namespace qorvel::drugflags
