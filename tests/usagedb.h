// A database with the schema for the calculator's tests: the drug lists, the master and
// the usage and act rows of a month, inserted by position with every value bound.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "shared/core/db.h"
#include "tests/testutil.h"

namespace qorvel::testing {

class UsageDb {
public:
    UsageDb() : path_(makeDatabase(dir_)), connection_(std::in_place, path_) { }

    db::Connection& connection() { return *connection_; }
    const TempDir& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    // Ends the connection and its exclusive lock, so that another connection can open.
    void close() { connection_.reset(); }
    // A fresh connection in place of the one that wrote the rows: a connection that has
    // written keeps its lock, and the calculator's scans run side by side only when
    // connections of their own can read.
    void reopen()
    {
        connection_.reset();
        connection_.emplace(path_);
    }

    void yak(
        const std::string& ymd, const std::string& yjcode, const std::string& yakcode, const std::string& name = "name")
    {
        insert("insert into yak values (?1, ?2, ?3, ?4)", {ymd, yjcode, name, yakcode});
    }
    void kyak(const std::string& ymd, const std::string& code, const std::string& flg, const std::string& bikou4 = "")
    {
        insert("insert into kyak values (?1, ?2, 's', 'h', ?3, '', '', '', ?4)", {ymd, code, flg, bikou4});
    }
    void msYak(const std::string& yjcode, std::optional<double> keisu, int jyogaiflg)
    {
        db::Statement s(*connection_, "insert into ms_yak values (?1, ?2, ?3)");
        s.bindText(1, yjcode);
        keisu ? s.bindDouble(2, *keisu) : s.bindNull(2);
        s.bindInt(3, jyogaiflg);
        s.run();
    }
    // An act row of the visit (scode "1", dscode, birthday "19500101", visit day).
    void fg(const std::string& dscode, const std::string& day, const std::string& tencode, const std::string& meisyou,
        const std::string& yymm = "202310", const std::string& kbn = "0")
    {
        insert("insert into fg values (?1, ?2, '1', ?3, '19500101', ?4, 'dk', 'j', 'k', ?5, 'rd', 'ka', ?6, '1', "
               "'u', '', '', '', '', '', '')",
            {yymm, kbn, dscode, day, tencode, meisyou});
    }
    // A drug row of an F file (Fg outpatient, Fn inpatient) with its code, name and quantity.
    void fDrug(bool outpatient, const std::string& rdcode, const std::string& meisyou, const std::string& shiyouryou,
        const std::string& yymm = "202310", const std::string& kbn = "0")
    {
        const std::string table = outpatient ? "fg" : "fn";
        insert(("insert into " + table
                   + " values (?1, ?2, '1', 'd', '19500101', '20231002', 'dk', 'j', 'k', 't', ?3, 'ka', ?4, ?5, "
                     "'u', '', '', '', '', '', '')")
                   .c_str(),
            {yymm, kbn, rdcode, meisyou, shiyouryou});
    }
    // An outpatient usage row of the visit of fg() on the day of use jisymd (without one,
    // of the visit on 20231001).
    void efg(const std::string& dscode, const std::string& rdcode, std::optional<std::string> jisymd,
        std::optional<double> qty, const std::string& yymm = "202310", const std::string& kbn = "0")
    {
        db::Statement s(*connection_, "insert into efg values (?1, ?2, '1', ?3, '19500101', ?4, 'dk', 'j', 't', ?5, "
                                      "'m', ?6, ?7)");
        s.bindText(1, yymm);
        s.bindText(2, kbn);
        s.bindText(3, dscode);
        s.bindText(4, jisymd.value_or("20231001"));
        s.bindText(5, rdcode);
        jisymd ? s.bindText(6, *jisymd) : s.bindNull(6);
        qty ? s.bindDouble(7, *qty) : s.bindNull(7);
        s.run();
    }
    // An inpatient usage row.
    void efn(const std::string& rdcode, const std::optional<std::string>& meisyou, const std::string& tencode,
        std::optional<std::string> jisymd, std::optional<double> qty, const std::string& yymm = "202310",
        const std::string& kbn = "0")
    {
        db::Statement s(*connection_, "insert into efn values (?1, ?2, '1', 'd', 't', 'n', 'dk', 'j', 'k', ?3, ?4, "
                                      "?5, ?6, ?7)");
        s.bindText(1, yymm);
        s.bindText(2, kbn);
        s.bindText(3, tencode);
        s.bindText(4, rdcode);
        meisyou ? s.bindText(5, *meisyou) : s.bindNull(5);
        jisymd ? s.bindText(6, *jisymd) : s.bindNull(6);
        qty ? s.bindDouble(7, *qty) : s.bindNull(7);
        s.run();
    }

    // The act (E) row of the outpatient usage rows of efg() on a visit day.
    void eg(const std::string& dscode, const std::string& day, const std::string& yymm = "202310",
        const std::string& kbn = "0")
    {
        insert("insert into eg values (?1, ?2, '1', ?3, '19500101', ?4, 'dk', 'j', '', '', '', '', '', '', '', '', "
               "'1', '', '', ?4, '', '', '', '', '', '', '')",
            {yymm, kbn, dscode, day});
    }
    // The act (E) row of every inpatient usage row of efn().
    void en(const std::string& yymm = "202310", const std::string& kbn = "0")
    {
        insert("insert into en values (?1, ?2, '1', 'd', 't', 'n', 'dk', 'j', '', '', '', '', '', '', '', '', "
               "'1', '', '', '20231001', '', '', '', '', '', '', '')",
            {yymm, kbn});
    }

private:
    void insert(const char* sql, std::initializer_list<std::string> values)
    {
        db::Statement s(*connection_, sql);
        int i = 1;
        for (const std::string& v : values)
            s.bindText(i++, v);
        s.run();
    }

    TempDir dir_;
    std::string path_;
    std::optional<db::Connection> connection_;
};

} // namespace qorvel::testing
