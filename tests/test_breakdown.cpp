// The breakdown by department, ward and doctor: a small month worked out by hand, the
// groups adding up to the month on generated months imported by the real program, the
// names files, and a copy that goes stale when an act row changes.
#include <gtest/gtest.h>

#include <cmath>

#include "shared/core/copyreader.h"
#include "shared/core/textdecode.h"
#include "tests/testutil.h"
#include "tests/usagedb.h"
#include "usagecalc/breakdown.h"
#include "usagecalc/groupnames.h"
#include "usagecalc/resulttext.h"

namespace qorvel::usagecalc {

void PrintTo(const GroupName& n, std::ostream* os)
{
    *os << n.code << ":" << n.name;
}

namespace {

using testing::UsageDb;

// An act (E) row of the outpatient visit (dscode, day) or of the inpatient stay of
// dscode, with its department, doctor and ward.
void actRow(UsageDb& db, bool outpatient, const std::string& dscode, const std::string& day, const std::string& snk,
    const std::string& drcode, const std::string& byotocode)
{
    db::Statement s(db.connection(),
        std::string("insert into ") + (outpatient ? "eg" : "en")
            + " values ('202310', '0', '1', ?1, ?2, ?3, 'dk', 'j', '', '', '', '', '', '', '', '', '1', '', '', ?4,"
              " '', ?5, ?6, ?7, '', '', '')");
    s.bindText(1, dscode);
    s.bindText(2, outpatient ? "19500101" : "t");
    s.bindText(3, outpatient ? day : "n");
    s.bindText(4, day);
    s.bindText(5, snk);
    s.bindText(6, drcode);
    s.bindText(7, byotocode);
    s.run();
}

// D1 a brand-name drug with generics, G1 a generic, N1 neither. Outpatient visits of p
// (department 01, doctor A) and q (02, B); inpatient rows of d (03, A, ward W1) and of a
// stay without an act row.
void handMadeMonth(UsageDb& db)
{
    for (auto [yj, code] : {std::pair{"D1", "d"}, {"G1", "g"}, {"N1", "n"}})
        db.yak("20230301", yj, code);
    db.kyak("20230401", "d", "2");
    db.kyak("20230401", "g", "3");
    db.kyak("20230401", "n", "1");
    for (auto [patient, snk, dr] : {std::tuple{"p", "01", "A"}, {"q", "02", "B"}}) {
        db.fg(patient, "20231005", "t", "処方料（院内）");
        actRow(db, true, patient, "20231005", snk, dr, "");
    }
    db.efg("p", "D1", "20231005", 2);
    db.efg("p", "G1", "20231005", 1);
    db.efg("p", "N1", "20231005", 4);
    db.efg("q", "D1", "20231005", 5);
    db.efg("q", "G1", "20231005", 5);
    actRow(db, false, "d", "20231001", "03", "A", "W1");
    db.efn("D1", "薬", "t", "20231005", 1);
    db.efn("G1", "薬", "t", "20231005", 3);
    db.connection().exec("insert into efn values ('202310', '0', '1', 'x', 't', 'n', 'dk', 'j', 'k', 't', 'G1', '薬',"
                         " '20231005', 6)");
}

RatioInputs monthInputs()
{
    return RatioInputs{{"202310", 0}};
}

struct ExpectedGroup {
    const char* code; // "(不明)" for none
    double t1, t2, t3;
    double switchable;
};

TEST(Breakdown, HandMadeMonthByEachKind)
{
    UsageDb db;
    handMadeMonth(db);
    const struct {
        GroupKind kind;
        std::vector<ExpectedGroup> groups;
    } cases[] = {
        {GroupKind::Department, {{"02", 10, 10, 5, 5}, {"01", 7, 3, 1, 2}, {"03", 4, 4, 3, 1}, {"(不明)", 6, 6, 6, 0}}},
        {GroupKind::Doctor, {{"B", 10, 10, 5, 5}, {"A", 11, 7, 4, 3}, {"(不明)", 6, 6, 6, 0}}},
        // The outpatient acts have no ward: a group of their own, apart from the stay without
        // an act.
        {GroupKind::Ward, {{"外来（病棟なし）", 17, 13, 6, 7}, {"W1", 4, 4, 3, 1}, {"(不明)", 6, 6, 6, 0}}},
    };
    for (bool copied : {false, true}) {
        if (copied) { // the same from the copy in the file as from one built in memory
            db.connection().exec("BEGIN");
            usagecopy::writeCopy(db.connection(), {"202310", 0});
            db.connection().exec("COMMIT");
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(wordsOf(c.kind).option) + (copied ? ", copy in the file" : ", copy in memory"));
            const Breakdown b = computeBreakdown(db.connection(), monthInputs(), c.kind);
            ASSERT_EQ(b.groups.size(), c.groups.size());
            for (std::size_t i = 0; i < c.groups.size(); ++i) {
                const GroupFigures& g = b.groups[i];
                const ExpectedGroup& e = c.groups[i];
                EXPECT_EQ(codeText(g, c.kind), e.code);
                EXPECT_EQ(g.rows[0].goukei, e.t1) << e.code;
                EXPECT_EQ(g.rows[1].goukei, e.t2) << e.code;
                EXPECT_EQ(g.rows[2].goukei, e.t3) << e.code;
                EXPECT_EQ(g.switchable, e.switchable) << e.code;
            }
        }
    }
    const Breakdown byDepartment = computeBreakdown(db.connection(), monthInputs(), GroupKind::Department);
    EXPECT_EQ(byDepartment.groups[1].labels, (Percentages{"42.9%", "33.3%", "33.3%"}));
    // The lowest shares: 01 (1 / 3), 02 (5 / 10), 03 (3 / 4), (不明) (6 / 6).
    std::vector<std::string> lowest;
    for (const GroupFigures* g : lowestShares(byDepartment, 3))
        lowest.push_back(codeText(*g, GroupKind::Department));
    EXPECT_EQ(lowest, (std::vector<std::string>{"01", "02", "03"}));
    // Every percentage with one decimal; the total row under the groups, as the month adds up.
    const Breakdown byWard = computeBreakdown(db.connection(), monthInputs(), GroupKind::Ward);
    EXPECT_EQ(breakdownGrid(byWard).rows,
        (GridRows{{"外来（病棟なし）", "", "17", "13", "6", "0", "0", "76.5%", "46.2%", "46.2%", "7"},
            {"W1", "", "4", "4", "3", "0", "0", "100.0%", "75.0%", "75.0%", "1"},
            {"(不明)", "", "6", "6", "6", "0", "0", "100.0%", "100.0%", "100.0%", "0"},
            {"合計", "", "27", "23", "15", "0", "0", "85.2%", "65.2%", "65.2%", "8"}}));
    auto zeros = "{\"flg\":\"(除外)後発品の有る先発品＆後発品\",\"gai\":0,\"nyu\":0,\"goukei\":0},"
                 "{\"flg\":\"(除外)後発品\",\"gai\":0,\"nyu\":0,\"goukei\":0}]";
    EXPECT_EQ(breakdownJson(byWard, "202310"),
        std::string("{\"by\":\"ward\",\"month\":\"202310\",\"groups\":[")
            + "{\"code\":null,\"name\":\"外来（病棟なし）\",\"rows\":[{\"flg\":\"全医薬品\",\"gai\":17,\"nyu\":0,"
              "\"goukei\":17},"
              "{\"flg\":\"後発品の有る先発品＆後発品\",\"gai\":13,\"nyu\":0,\"goukei\":13},"
              "{\"flg\":\"後発品\",\"gai\":6,\"nyu\":0,\"goukei\":6},"
            + zeros
            + ",\"cutoff\":\"76.5%\",\"kou\":\"46.2%\",\"koujyogai\":\"46.2%\",\"switchable\":7},"
              "{\"code\":\"W1\",\"name\":\"\",\"rows\":[{\"flg\":\"全医薬品\",\"gai\":0,\"nyu\":4,\"goukei\":4},"
              "{\"flg\":\"後発品の有る先発品＆後発品\",\"gai\":0,\"nyu\":4,\"goukei\":4},"
              "{\"flg\":\"後発品\",\"gai\":0,\"nyu\":3,\"goukei\":3},"
            + zeros
            + ",\"cutoff\":\"100.0%\",\"kou\":\"75.0%\",\"koujyogai\":\"75.0%\",\"switchable\":1},"
              "{\"code\":null,\"name\":\"(不明)\",\"rows\":[{\"flg\":\"全医薬品\",\"gai\":0,\"nyu\":6,\"goukei\":6},"
              "{\"flg\":\"後発品の有る先発品＆後発品\",\"gai\":0,\"nyu\":6,\"goukei\":6},"
              "{\"flg\":\"後発品\",\"gai\":0,\"nyu\":6,\"goukei\":6},"
            + zeros
            + ",\"cutoff\":\"100.0%\",\"kou\":\"100.0%\",\"koujyogai\":\"100.0%\",\"switchable\":0}],"
              "\"total\":{\"name\":\"合計\",\"rows\":[{\"flg\":\"全医薬品\",\"gai\":17,\"nyu\":10,\"goukei\":27},"
              "{\"flg\":\"後発品の有る先発品＆後発品\",\"gai\":13,\"nyu\":10,\"goukei\":23},"
              "{\"flg\":\"後発品\",\"gai\":6,\"nyu\":9,\"goukei\":15},"
            + zeros + ",\"cutoff\":\"85.2%\",\"kou\":\"65.2%\",\"koujyogai\":\"65.2%\",\"switchable\":8}}\n");
}

// Three departments of half a generic each: the month's 1.5 is shown as 2, and the
// departments' shown totals add up to it, the first two by code taking the half up.
TEST(Breakdown, HalvesAreSharedOutSoThatTheGroupsAddUp)
{
    UsageDb db;
    db.yak("20230301", "G1", "g");
    db.kyak("20230401", "g", "3");
    for (auto [patient, snk] : {std::pair{"p", "01"}, {"q", "02"}, {"r", "03"}}) {
        db.fg(patient, "20231005", "t", "処方料（院内）");
        actRow(db, true, patient, "20231005", snk, "A", "");
        db.efg(patient, "G1", "20231005", 0.5);
    }
    const Breakdown b = computeBreakdown(db.connection(), monthInputs(), GroupKind::Department);
    EXPECT_EQ(computeRatio(db.connection(), monthInputs()).rows[0].goukei, 2);
    std::vector<std::pair<std::string, double>> shown;
    for (const GroupFigures& g : b.groups)
        shown.emplace_back(codeText(g, GroupKind::Department), g.rows[0].goukei);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, double>>{{"01", 1}, {"02", 1}, {"03", 0}}));
}

// A usage row's act row is the derivation's: the first of its act in the act index, not the
// first stored. The same when an act row of another client holds a number in its key (the
// rows are then looked up by the engine, not by the key's bytes).
TEST(Breakdown, TheActRowIsTheFirstOfItsActInTheIndex)
{
    UsageDb db;
    handMadeMonth(db);
    // p's act once more, stored last, with an earlier day of use: first in the index.
    db.connection().exec("insert into eg values ('202310', '0', '1', 'p', '19500101', '20231005', 'dk', 'j', '', '', "
                         "'', '', '', '', '', '', '1', '', '', '20231001', '', '07', 'C', '', '', '', '')");
    auto departments = [&] {
        std::vector<std::string> codes;
        for (const GroupFigures& g : computeBreakdown(db.connection(), monthInputs(), GroupKind::Department).groups)
            codes.push_back(
                codeText(g, GroupKind::Department) + ":" + std::to_string(static_cast<long long>(g.switchable)));
        return codes;
    };
    const std::vector<std::string> expected{"02:5", "07:2", "03:1", "(不明):0"};
    EXPECT_EQ(departments(), expected);
    db.connection().exec("insert into eg values ('202310', '0', '1', 'z', '19500101', '20231005', 'dk', 7, '', '', "
                         "'', '', '', '', '', '', '1', '', '', '20231001', '', '08', 'C', '', '', '', '')");
    EXPECT_EQ(departments(), expected);
}

// An act row changed by another client (a department recoded) drops the month's copy: the
// breakdown never reads the groups of a stale copy.
TEST(Breakdown, ChangedActRowDropsTheCopy)
{
    UsageDb db;
    handMadeMonth(db);
    db.connection().exec("BEGIN");
    usagecopy::writeCopy(db.connection(), {"202310", 0});
    db.connection().exec("COMMIT");
    ASSERT_TRUE(usagecopy::findCopy(db.connection(), {"202310", 0}).has_value());
    db.connection().exec("update eg set snk = '09' where dscode = 'p'");
    EXPECT_FALSE(usagecopy::findCopy(db.connection(), {"202310", 0}).has_value());
    std::vector<std::string> codes;
    for (const GroupFigures& g : computeBreakdown(db.connection(), monthInputs(), GroupKind::Department).groups)
        codes.push_back(codeText(g, GroupKind::Department));
    EXPECT_EQ(codes, (std::vector<std::string>{"02", "09", "03", "(不明)"}));
}

// Generated months imported by the real program: under each kind of condition, each
// kind's groups add up to the month, exactly (their exact sums merged are the month's),
// and the figures the groups are shown with are the calculator's.
TEST(Breakdown, GroupsAddUpToTheMonthOnAGeneratedMonth)
{
    testing::TempDir dir;
    const std::string path = testing::makeDatabase(dir);
    const auto month = testing::writeGeneratedMonth(dir.file("month"), 7, 1500, 120);
    const auto imported = testing::runProgram(CLAIMINTAKE_PATH, month.commandArgs(), dir.path().string());
    ASSERT_EQ(imported.rc, 0) << imported.err;
    db::Connection connection(path);
    const RatioInputs conditions[] = {
        {month.month, 0, Match::Prefix, "処方料", Match::Prefix, "持◆"},
        {month.month, 0, Match::Contains, "料", Match::Contains, "錠"},
        {month.month, 0, Match::Code, "120000710", Match::Code, "620000001"},
    };
    for (const RatioInputs& in : conditions) {
        const RatioResult whole = computeRatio(connection, in);
        for (const GroupKindWords& words : kGroupKinds) {
            SCOPED_TRACE(std::string(words.option) + " " + in.gaiText);
            const Breakdown b = computeBreakdown(connection, in, words.kind);
            EXPECT_GE(b.groups.size(), 3u);
            scan::CategorySums gai, nyu;
            double added[5][3] = {};
            for (const GroupFigures& g : b.groups) {
                gai.merge(g.gai);
                nyu.merge(g.nyu);
                for (int c = 0; c < 5; ++c) {
                    // Whole, and within one of the group's exact sum.
                    EXPECT_EQ(g.rows[c].gai, std::floor(g.rows[c].gai));
                    EXPECT_LT(std::fabs(g.rows[c].gai - g.gai.category(c).value()), 1.0);
                    EXPECT_LT(std::fabs(g.rows[c].nyu - g.nyu.category(c).value()), 1.0);
                    added[c][0] += g.rows[c].gai;
                    added[c][1] += g.rows[c].nyu;
                    added[c][2] += g.rows[c].goukei;
                }
            }
            EXPECT_EQ(totalRows(gai, nyu), whole.rows); // the exact sums merged are the month's
            // The total row is the month's figures, percentages with one decimal.
            const GroupFigures total = breakdownTotal(b);
            EXPECT_EQ(total.rows, whole.rows);
            EXPECT_EQ(total.labels, (Percentages{withOneDecimal(whole.labels.cutoff), withOneDecimal(whole.labels.kou),
                                        withOneDecimal(whole.labels.koujyogai)}));
            for (int c = 0; c < 5; ++c) { // and the shown totals add up to the month's shown ones
                EXPECT_EQ(added[c][0], whole.rows[c].gai) << c;
                EXPECT_EQ(added[c][1], whole.rows[c].nyu) << c;
                EXPECT_EQ(added[c][2], whole.rows[c].goukei) << c;
            }
        }
    }
}

// Which groups are listed does not hang on the act order: a group is listed when the month
// counts at least one of its usage rows. Doctor Z's act has no usage row and doctor Y's rows
// count in no category (a drug no list holds); whether their acts come before B's in the act
// index or after, the list is B's alone.
TEST(Breakdown, TheGroupsListedDoNotHangOnTheActOrder)
{
    for (bool zyFirst : {true, false}) {
        SCOPED_TRACE(zyFirst ? "Z and Y first" : "Z and Y last");
        UsageDb db;
        db.yak("20230301", "D1", "d");
        db.kyak("20230401", "d", "2");
        const std::string z = zyFirst ? "a" : "y", y = zyFirst ? "b" : "z", b = "m"; // act keys: their order
        for (auto [patient, doctor] : {std::pair{z, "Z"}, {y, "Y"}, {b, "B"}}) {
            db.fg(patient, "20231005", "t", "処方料（院内）");
            actRow(db, true, patient, "20231005", "01", doctor, "");
        }
        db.efg(y, "X9", "20231005", 3);
        db.efg(b, "D1", "20231005", 2);
        for (bool copied : {false, true}) {
            if (copied) {
                db.connection().exec("BEGIN");
                usagecopy::writeCopy(db.connection(), {"202310", 0});
                db.connection().exec("COMMIT");
            }
            std::vector<std::string> doctors;
            for (const GroupFigures& g : computeBreakdown(db.connection(), monthInputs(), GroupKind::Doctor).groups)
                doctors.push_back(codeText(g, GroupKind::Doctor));
            EXPECT_EQ(doctors, std::vector<std::string>{"B"}) << (copied ? "copy in the file" : "copy in memory");
        }
    }
}

TEST(GroupNames, ReadKeptAndWrittenOut)
{
    UsageDb db;
    const struct {
        const char* what;
        std::string bytes;
    } files[] = {
        {"UTF-8 with a title", "コード,名称\r\n01,内科\r\n02,\"外科, 一般\"\r\n\r\n01,内科\r\n"},
        {"code page 932, tab-separated", testing::toCp932("01\t内科\n02\t外科, 一般\n")},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        testing::writeFile(db.dir().file("names.csv"), f.bytes);
        const std::vector<GroupName> names = readNamesFile(db.dir().file("names.csv"));
        EXPECT_EQ(names, (std::vector<GroupName>{{"01", "内科"}, {"02", "外科, 一般"}}));
        saveNames(db.connection(), GroupKind::Department, names);
    }
    saveNames(db.connection(), GroupKind::Doctor, {{"01", "山田"}});
    EXPECT_EQ(namesByCode(db.connection(), GroupKind::Department),
        (std::map<std::string, std::string>{{"01", "内科"}, {"02", "外科, 一般"}}));
    exportNames(db.connection(), GroupKind::Department, db.dir().file("out.csv"));
    EXPECT_EQ(readNamesFile(db.dir().file("out.csv")), (std::vector<GroupName>{{"01", "内科"}, {"02", "外科, 一般"}}));

    handMadeMonth(db);
    const Breakdown b = computeBreakdown(db.connection(), monthInputs(), GroupKind::Department);
    EXPECT_EQ(b.groups[0].name, "外科, 一般");
    EXPECT_EQ(b.groups[1].name, "内科");
}

// The separator is the one by which the first line that holds text (a title line or a
// first row) splits into a code and a name; a tab or comma inside a quoted or text cell does
// not decide it. Lines end at CR LF, LF or a lone CR, as in every file the suite reads; a
// code or name holding a control character is refused with its line (a NUL, a tab, ESC),
// so that no output ever shows a name otherwise than the others do.
TEST(GroupNames, SeparatorLineBreaksAndControlCharacters)
{
    using namespace std::string_literals;
    testing::TempDir dir;
    const std::vector<GroupName> both{{"01", "内科"}, {"02", "外科, 一般"}};
    const struct {
        const char* what;
        std::string bytes;
        std::vector<GroupName> names; // none: refused with message
        const char* message;
    } cases[] = {
        {"comma file, CR LF", "01,内科\r\n02,\"外科, 一般\"\r\n", both, ""},
        {"title line with tabs", "コード\t名称\n01\t内科\n02\t外科, 一般\n", both, ""},
        {"title line with a tab inside a quoted title", "コード,\"名称\t(漢字)\"\n01,内科\n02,\"外科, 一般\"\n", both,
            ""},
        {"title line with a tab inside a text title", "コード,名称\tメモ\n01,内科\n02,\"外科, 一般\"\n", both, ""},
        {"blank lines before a tab-separated first row", "\r\n \n01\t内科\n02\t外科, 一般\n", both, ""},
        {"lone CRs end the lines", "01,内科\r02,\"外科, 一般\"\r", both, ""},
        {"the binding rule cuts what ends a cell below U+0021, a NUL and a tab too",
            "01,内科\0\t\n02,\"外科, 一般\"\n"s, both, ""},
        {"tab inside a text cell of the first row", "02,tab\there\n03,内科\n", {},
            "1行目の名称に制御文字 \\x09 があります"},
        {"tab inside a quoted cell of the first row", "02,\"tab\there\"\n03,内科\n", {},
            "1行目の名称に制御文字 \\x09 があります"},
        {"a lone CR inside a line", "01,内科\r小児\n02,外科\n", {}, "2行目に名称がありません"},
        {"a NUL inside a name", "01,内科\n02,外\0科\n"s, {}, "2行目の名称に制御文字 \\x00 があります"},
        {"ESC inside a code",
            "0\x1B"
            "1,内科\n",
            {}, "1行目のコードに制御文字 \\x1B があります"},
        {"a C1 control inside a name", "01,内\xC2\x85科\n", {}, "1行目の名称に制御文字 \\u0085 があります"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(dir.file("names.csv"), c.bytes);
        try {
            EXPECT_EQ(readNamesFile(dir.file("names.csv")), c.names);
            EXPECT_TRUE(c.names.size() > 0) << "read, where it should be refused";
        } catch (const text::InputError& e) {
            EXPECT_TRUE(c.names.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(GroupNames, RefusedFilesNameTheLine)
{
    testing::TempDir dir;
    const struct {
        const char* bytes;
        const char* message;
    } cases[] = {
        {"01,内科,余分\n", "2項目まで"},
        {"01,内科\n,外科\n", "2行目にコードがありません"},
        {"01,内科\n02,外科\n01,小児科\n", "3行目のコード 01 は1行目にもあり"},
        {"コード,名称\n\n", "コードが1つもありません"},
    };
    for (const auto& c : cases) {
        testing::writeFile(dir.file("names.csv"), c.bytes);
        try {
            readNamesFile(dir.file("names.csv"));
            ADD_FAILURE() << c.bytes;
        } catch (const text::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace qorvel::usagecalc
