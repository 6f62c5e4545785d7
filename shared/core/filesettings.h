// The pharmacy's settings kept in the database file (table setting), so that every
// workstation and every program working on the file sees the same ones.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/core/db.h"

namespace qorvel::settings {

// The hospital's name, printed at the head of the report.
inline constexpr const char* kReportHospital = "report.hospital";
// Who approves the report: their titles separated by commas ("薬剤部長,担当"), one stamp box each.
inline constexpr const char* kReportApprovers = "report.approvers";

// The setting's value; empty when it was never set or the file has no settings table.
std::string read(db::Connection& connection, std::string_view name);

// Sets the value (one statement), adding the settings table to a file made before it.
void write(db::Connection& connection, std::string_view name, std::string_view value);

// Sets several values in one transaction: all of them or, on an error, none.
using Values = std::vector<std::pair<std::string, std::string>>;
void write(db::Connection& connection, const Values& values);

} // namespace qorvel::settings
