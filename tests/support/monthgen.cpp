/*
 * Generates test data for one month, starting from makeDrugs, whose list feeds the other
 * generators so that codes and names agree across the Y file, the ministry rows and the claims
 * files. Each generator seeds its own random engine with the seed plus a different offset, so
 * calling one does not disturb the draws of another. Texts are built in UTF-8 and converted to
 * code page 932 on writing. Within a generator the figures depend on the order of the draws, so an
 * added or removed draw changes everything after it.
 */
#include "tests/support/monthgen.h"

#include "shared/core/months.h"

#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <random>
#include <stdexcept>

namespace qorvel::fixtures {

namespace {

// The 18 entries are matched by the literal 18 in makeDrugs and ministryRows; change them
// together.
const char* const kStems[] = {"アムロジピン", "ロキソプロフェン", "ファモチジン", "レバミピド", "メトホルミン",
    "カンデサルタン", "ランソプラゾール", "アトルバスタチン", "セレコキシブ", "クラリスロマイシン", "モンテルカスト",
    "ビソプロロール", "酸化マグネシウム", "センノシド", "ゾルピデム", "ドネペジル", "エソメプラゾール",
    "テルミサルタン"};
const char* const kForms[] = {"錠", "ＯＤ錠", "カプセル", "散", "細粒", "注", "テープ", "軟膏"};
// Three of the eight entries are empty, so about three names in eight carry no maker.
const char* const kMakers[] = {"「サワイ」", "「トーワ」", "「日医工」", "「ＥＥ」", "「明治」", "", "", ""};
// Parallel to kForms: the same index gives the unit that belongs to the form.
const char* const kUnits[] = {"錠", "錠", "カプセル", "ｇ", "ｇ", "管", "枚", "ｇ"};

std::string twoDigits(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

// Nothing is quoted here, so a field containing the separator must arrive already quoted. Empty
// fields keep their place: a, nothing and b give "a,,b".
std::string joined(const std::vector<std::string>& fields, char separator)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += separator;
        line += fields[i];
    }
    return line;
}

} // namespace

std::string toCp932(const std::string& utf8)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv CP932 is not available");
    std::string in = utf8;
    // Code page 932 takes no more bytes than UTF-8 for the same character (a kanji goes from 3 to
    // 2), so the input size plus a little is enough for one call.
    std::string out(in.size() + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size();
    size_t ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    // Closed before the result is examined, so that the throw below does not leak the descriptor.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("text not representable in code page 932");
    // ol is the space left over. For "5錠", 4 bytes come in, 20 are reserved, 17 remain, and the
    // result is 3 bytes long.
    out.resize(out.size() - ol);
    return out;
}

void writeCp932(const std::string& path, const std::string& utf8)
{
    // Binary mode keeps the CR LF pairs exactly as they were built.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes = toCp932(utf8);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string editionDateFor(const std::string& month)
{
    const std::optional<std::chrono::year_month> parsed = parseMonth(month);
    if (!parsed)
        throw std::invalid_argument("not a month (yyyymm): " + month);
    // Calendar arithmetic carries over the year: "202404" gives "20240201" and "202401" gives
    // "20231101".
    return monthText(*parsed - std::chrono::months(2)) + "01";
}

std::vector<Drug> makeDrugs(const MonthPlan& plan)
{
    std::mt19937 rng(plan.seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Drug> drugs;
    for (int i = 0; i < plan.drugs; ++i) {
        Drug d;
        char yj[32], price[32];
        // The running number keeps the codes distinct. For i = 3 they are "1100003F0021" and
        // "2100003F0039", so a drug's two codes never coincide.
        std::snprintf(yj, sizeof yj, "%07dF%04d", 1100000 + i, (i * 7) % 10000);
        std::snprintf(price, sizeof price, "%07dF%04d", 2100000 + i, (i * 13) % 10000);
        d.yjcode = yj;
        d.yakcode = price;
        // Drawn once and used for both name and unit, so the two fit each other.
        int form = pick(8);
        d.name =
            std::string(kStems[i % 18]) + kForms[form] + std::to_string(5 * (1 + pick(20))) + "ｍｇ" + kMakers[pick(8)];
        d.unit = kUnits[form];
        // Out of 100, the values 0-39 give "3", 40-61 "2", 62-91 "1" and the last eight an empty
        // class.
        int r = pick(100);
        d.cls = r < 40 ? "3" : r < 62 ? "2" : r < 92 ? "1" : "";
        // The draw takes place only for classes 2 and 3, about one in 50 of which gets the mark.
        d.bikou4 = (d.cls == "2" || d.cls == "3") && pick(50) == 0 ? "1" : "";
        drugs.push_back(d);
    }
    return drugs;
}

std::string yFileText(const std::vector<Drug>& drugs, unsigned seed)
{
    std::mt19937 rng(seed + 1);
    std::string y;
    for (const Drug& d : drugs) {
        // Fields not set below stay empty, but their separators are still written, so the columns
        // keep their positions.
        std::vector<std::string> f(34, "");
        f[0] = "1";
        f[1] = rng() % 10 == 0 ? "\"" + d.yakcode + ",旧\"" : d.yakcode; // a quoted comma now and then
        f[2] = d.yjcode;
        f[3] = "1";
        f[4] = d.name;
        f[5] = d.unit;
        f[6] = std::to_string(10 + rng() % 500) + ".50";
        // Always the plain code, even where field 1 holds the quoted variant.
        f[31] = d.yakcode;
        f[32] = "0";
        y += joined(f, ',') + "\r\n";
    }
    return y;
}

std::vector<std::vector<std::string>> ministryRows(
    const std::vector<Drug>& drugs, const std::string& edition, unsigned seed)
{
    std::mt19937 rng(seed + 2);
    // The edition must be yyyymmdd, as it is cut by position: "20240201" becomes 2024年02月01日適用.
    // The third heading row fills just the eighth column, the one that holds bikou4 in the drug
    // rows.
    std::vector<std::vector<std::string>> rows = {
        {"後発医薬品に関する情報"},
        {edition.substr(0, 4) + "年" + edition.substr(4, 2) + "月" + edition.substr(6, 2) + "日適用"},
        {"", "", "", "", "", "", "", "出荷停止"},
        {"薬価基準収載医薬品コード", "成分名", "品名", "先発医薬品／後発医薬品", "収載年月日", "経過措置", "備考",
            "除外"},
    };
    for (const Drug& d : drugs)
        rows.push_back({d.yakcode, kStems[rng() % 18], d.name, d.cls, edition, "", "", d.bikou4});
    // One extra row per ten drugs, rounded down: 400 drugs give 40, nine give none. The Z in the
    // code keeps these rows from matching a generated drug.
    for (std::size_t i = 0; i < drugs.size() / 10; ++i) {
        char code[32];
        std::snprintf(code, sizeof code, "%07zuZ%04zu", 3100000 + i, i % 10000);
        rows.push_back({code, "その他", "その他製剤" + std::to_string(i), "1", edition, "", "", ""});
    }
    return rows;
}

void writeClaimsFiles(const std::string& dir, const MonthPlan& plan, const std::vector<Drug>& drugs)
{
    std::mt19937 rng(plan.seed + 3);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string& month = plan.month;
    const std::string facility = "131234567";
    auto day = [&](int d) { return month + twoDigits(d); };
    const int drugCount = static_cast<int>(drugs.size());
    // Inpatient files come first. Both passes draw from one engine, so swapping them would change
    // the contents of both.
    for (int inpatient = 1; inpatient >= 0; --inpatient) {
        std::string e, f;
        e.reserve(static_cast<std::size_t>(plan.acts) * 160);
        f.reserve(static_cast<std::size_t>(plan.acts) * 160);
        long written = 0;
        // Restarts for each pass, so both pairs of files number their patients from 0001000001.
        long patient = 0;
        while (written < plan.acts) {
            ++patient;
            char ds[32];
            std::snprintf(ds, sizeof ds, "%010ld", 1000000 + patient);
            const std::string birth =
                std::to_string(1930 + pick(80)) + twoDigits(1 + pick(12)) + twoDigits(1 + pick(28));
            const std::string date5 = inpatient ? "00000000" : birth;
            // Days stop at 28 so that they exist in every month. Inpatient acts get days of their
            // own below, while outpatient acts share the day of the visit.
            const std::string date6 = inpatient ? day(1) : day(1 + pick(28));
            const int actsOfVisit = 3 + pick(8);
            // The patient's department, doctor and (inpatient) ward, from the patient's number
            // so that the random draws, and with them the month's figures, stay as they were.
            const std::string department = twoDigits(1 + static_cast<int>(patient % 9));
            char doctor[16];
            std::snprintf(doctor, sizeof doctor, "D%04ld", 1 + patient % 23);
            const std::string ward = inpatient ? "W" + twoDigits(1 + static_cast<int>(patient % 5)) : "";
            // The second condition cuts the last patient short, so each E file has exactly
            // plan.acts lines.
            for (int jno = 1; jno <= actsOfVisit && written < plan.acts; ++jno, ++written) {
                const bool prescriptionFee = !inpatient && jno == 1;
                const std::string jisymd = inpatient ? day(1 + pick(28)) : date6;
                const std::string dkbn = prescriptionFee ? "80" : "21";
                const std::string actName = prescriptionFee ? "処方料（その他）" : "内服薬剤";
                const std::string actCode = prescriptionFee ? "120000710" : "620000001";
                e += joined({facility, ds, date5, date6, dkbn, std::to_string(jno), actCode, actCode, "0", actName,
                                std::to_string(10 + pick(90)), "0", "0", "0", std::to_string(1 + pick(3)), "06131234",
                                "1112", jisymd, "1", department, doctor, ward, inpatient ? "1" : "",
                                inpatient ? "1" : "0", "1"},
                         '\t')
                     + "\r\n";
                // The fee has one item; other acts cycle through 0, 1 and 2, which averages one
                // and keeps the F files about as long as the E files.
                const int items = prescriptionFee ? 1 : static_cast<int>(written % 3);
                for (int km = 1; km <= items; ++km) {
                    std::string code = actCode, name = actName, qty, unit;
                    if (!prescriptionFee) {
                        // The list must not be empty here, because pick divides by its size.
                        const Drug& d = drugs[static_cast<std::size_t>(pick(drugCount))];
                        code = pick(50) == 0 ? "199999999999" : d.yjcode; // now and then a code not listed
                        name = inpatient && pick(20) == 0 ? "持◆" + d.name : d.name;
                        qty = std::to_string(1 + pick(6)) + (pick(4) == 0 ? ".5" : "");
                        unit = d.unit;
                    }
                    // The first six fields repeat those of the E line and tie the item to its act.
                    // The short code is the first nine characters: "1100003F0021" gives
                    // "1100003F0", and the fee's nine-digit code stays whole.
                    f += joined({facility, ds, date5, date6, dkbn, std::to_string(jno), std::to_string(km),
                                    code.substr(0, 9), code, "0", name, qty, unit, std::to_string(pick(100)),
                                    std::to_string(pick(1000)), "0", "1", "0", ""},
                             '\t')
                         + "\r\n";
                }
            }
        }
        writeCp932(dir + (inpatient ? "/en.txt" : "/eg.txt"), e);
        writeCp932(dir + (inpatient ? "/fn.txt" : "/fg.txt"), f);
    }
}

} // namespace qorvel::fixtures
