#include "causes.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "gridtext.h"

namespace qorvel::causes {

namespace {

struct Entry {
    Cause cause;
    const char* text;
};

// In the order of Cause.
constexpr Entry kTexts[] = {
    {Cause::CannotOpen, "%1: ファイルを開けません（%2）"},
    {Cause::CannotRead, "%1: ファイルを読み込めません（%2）"},
    {Cause::IsAFolder, "%1: ファイルではなくフォルダです"},
    {Cause::NotARegularFile, "%1: 通常のファイルではないため読み込めません（%2）"},
    {Cause::FileShrank, "%1: 読み込み中にファイルが短くなりました"},
    {Cause::FileChanged, "%1: 読み込み中にファイルが変更されました"},
    {Cause::AtLine, "%1: %2行目: %3"},
    {Cause::InFile, "%1: %2"},
    {Cause::TooFewFields, "%1: %2行目の項目数が%3です（%4項目必要です）"},
    {Cause::NotCodePage932, "%1バイト目: %2 はコードページ932（Shift_JIS）の文字ではありません"},
    {Cause::LeadByteAlone,
        "%1バイト目: %2 はコードページ932（Shift_JIS）の2バイト文字の1バイト目ですが、2バイト目がありません"},
    {Cause::NotUtf8, "%1バイト目: %2 はUTF-8の文字ではありません"},
    {Cause::Utf8CutShort, "%1バイト目: %2 はUTF-8の文字の途中で終わっています"},
    {Cause::OddUtf16Length, "%1バイト目: UTF-16 の文字のバイト数が奇数です"},
    {Cause::UnpairedSurrogate, "%1バイト目: UTF-16 のサロゲートが対になっていません"},
    {Cause::NoCodePage932, "コードページ932（Shift_JIS）の変換表がこの環境にありません（iconv CP932）"},
    {Cause::Utf32NotRead,
        "UTF-32 のファイルは読めません（UTF-8 またはコードページ932（Shift_JIS）で保存してください）"},
    {Cause::LineTooLong, "%1: %2行目が長すぎます（1行%3バイトまで）"},
    {Cause::CannotMakeFolder, "%1: 一時フォルダを作成できません（%2）"},
    {Cause::CannotCreateTemporary, "%1: 一時CSVファイルを作成できません（%2）"},
    {Cause::NotAZipArchive, "Excelブックではありません（zip形式のファイルではありません）"},
    {Cause::CannotOpenWorkbook, "ファイルを開けません（%1）"},
    {Cause::DamagedArchive, "Excelブックが壊れています（%1）"},
    {Cause::MissingPart, "ブックの部品 %1 がありません"},
    {Cause::CannotReadPart, "ブックの部品 %1 を読み込めません（%2）"},
    {Cause::PartTooLarge, "ブックの部品 %1 は展開すると%2バイトになり、上限の%3バイトを超えます"},
    {Cause::PartInflatesPastLimit, "ブックの部品 %1 は展開すると上限の%2バイトを超えます"},
    {Cause::MalformedXml, "%1 の%2行%3列目のXMLが正しくありません（%4）"},
    {Cause::InPart, "%1: %2"},
    {Cause::TokenTooLong, "%1: XMLのタグ・コメント・宣言が上限の%2バイトを超えます"},
    {Cause::DoctypeNotAllowed, "文書型宣言（DOCTYPE）を含むXMLは読み込めません"},
    {Cause::ConversionFailed, "変換できませんでした"},
    {Cause::ColumnBeyondXfd, "セル参照 %1 は最終列 XFD を超えています"},
    {Cause::RowBeyondLimit, "セル参照 %1 は最終行 1048576 を超えています"},
    {Cause::MalformedCellReference, "セル参照「%1」が正しくありません"},
    {Cause::ActiveTabNotANumber, "表示中のシートの番号「%1」が数値ではありません"},
    {Cause::MalformedRowNumber, "行番号「%1」が正しくありません"},
    {Cause::RowNumberTooLarge, "行 %1 は最終行 1048576 を超えています"},
    {Cause::RowsOutOfOrder, "行 %1 が行 %2 の後にあります（行の順序が正しくありません）"},
    {Cause::CellBeyondXfd, "%1行目のセルが最終列 XFD を超えています"},
    {Cause::CellsOutOfOrder, "セル %1 がセル %2 の後にあります（セルの順序が正しくありません）"},
    {Cause::UnknownSharedString, "セル %1 が共有文字列「%2」を参照していますが、ブックの共有文字列は%3個です"},
    {Cause::SharedStringsPastLimit, "共有文字列が合わせて4GiBを超えます"},
    {Cause::SharedStringTooLong, "共有文字列 %1 がセルに入る長さ（%2バイト）を超えます"},
    {Cause::CellTextTooLong, "セル %1 の文字列がセルに入る長さ（%2バイト）を超えます"},
    {Cause::NotANumber, "セル %1 の値「%2」が数値ではありません"},
    {Cause::UnknownCellType, "セル %1 の型「%2」が不明です"},
    {Cause::CsvPastLimit, "CSVが上限の%1バイトを超えます"},
    {Cause::CsvAtLeastPastLimit, "CSVが少なくとも%1バイトになり、上限の%2バイトを超えます"},
    {Cause::NoWorkbookPart, "Excelブックではありません（%1 がありません）"},
    {Cause::NoSheet, "ブックにシートがありません"},
    {Cause::NoSuchSheetNumber, "表示中のシートの番号 %1 がシートの数（%2）の範囲外です"},
    {Cause::SheetWithoutPart, "表示中のシート「%1」の部品がブックにありません"},
    {Cause::NotAWorksheet, "表示中のシート「%1」はワークシートではありません"},
    {Cause::SheetPartTooLarge, "シートの部品が上限の%1バイトを超えます"},
    {Cause::UnknownCsvFormat,
        "%1 を変換できません（ファイル形式 %2 には対応していません。対応しているのは %3、CSV UTF-8 のみです）"},
    {Cause::CannotWriteFile, "%1 に書き込めません（%2）"},
    {Cause::CannotConvert, "%1 を変換できません: %2"},
    {Cause::CannotOpenDatabase, "%1: データベースを開けません（%2）"},
    {Cause::EmptyStatement, "SQL文が空です"},
    {Cause::SeveralStatements, "SQL文のテキストに複数の文が含まれています"},
    {Cause::NoSuchParameter, "SQL文にパラメータ %1 がありません"},
    {Cause::TableColumnsDiffer, "テーブル %1 の列がスキーマと異なります: %2"},
    {Cause::ColumnDiffers, "%1列目がスキーマでは「%2」、このファイルでは「%3」です"},
    {Cause::ColumnMissing, "%1列目の「%2」がありません"},
    {Cause::ColumnNotInSchema, "%1列目の「%2」はスキーマにない列です"},
    {Cause::SchemaLeftAsItWas,
        "%1 は変更していません。列の異なるテーブルを直すか、別のファイルに setupdb で作成してください"},
    {Cause::RowWithoutCode, "行に薬品コード（YJコード）がありません"},
    {Cause::CodeNotInLatestList, "薬品コード（YJコード）%1 は最新の薬品リストにありません"},
    {Cause::SettingsNoCodes, "%1: YJコードが1つもありません"},
    {Cause::SettingsTooManyFields, "%1: %2行目の項目数が%3です（見出し行の%4項目を超えています）"},
    {Cause::SettingsUntitledColumns,
        "%1: %2行目に2列目以降の値があります。見出し行のないファイルは1列目のYJコードだけの一覧として読みます"
        "（係数・除外も読むときは、1行目に見出し「YJコード」「係数」「除外」を付けてください）"},
    {Cause::SettingsTitleTwice, "%1: %2行目の見出し「%3」が2つあります"},
    {Cause::SettingsNoCode, "%1: %2行目にYJコードがありません"},
    {Cause::SettingsBadCoefficient,
        "%1: %2行目の係数「%3」は数値ではありません（数字と小数点1つまでで書いてください）"},
    {Cause::SettingsBadExclusion, "%1: %2行目の除外「%3」は 0、1、0:しない、1:する のいずれでもありません"},
    {Cause::SettingsCodeTwice, "%1: %2行目のYJコード %3 は%4行目にもあり、係数または除外が異なります"},
    {Cause::SettingsNoneInLatestList, "最新の薬品リストにあるYJコードが1つもないため、何も保存していません"},
    {Cause::SettingsTooManyCodes, "%1: %2行目でYJコードが上限の%3件を超えます"},
    {Cause::NoPrivateRuntimeFolder,
        "自分専用の実行時フォルダ（XDG_RUNTIME_DIR、一時フォルダの qorvel-ユーザー番号）を用意できないため、"
        "ほかの画面が起動中かどうかを確かめずに続けます"},
};

constexpr bool inOrder()
{
    int i = 0;
    for (const Entry& e : kTexts)
        if (static_cast<int>(e.cause) != i++)
            return false;
    return true;
}
static_assert(inOrder(), "the table of causes follows the order of Cause");

} // namespace

int causeCount()
{
    return static_cast<int>(std::size(kTexts));
}

std::string text(Cause cause, std::initializer_list<std::string_view> values)
{
    const std::string_view pattern = kTexts[static_cast<int>(cause)].text;
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A value may quote a file's bytes: a NUL would cut the message short where
            // it is read as a C string, an escape sequence would act on a terminal.
            if (n < values.size())
                out += visibleText(values.begin()[n], Breaks::Kept);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string engineMessage(int code, std::string_view engineText)
{
    const char* sentence = nullptr;
    switch (code == SQLITE_READONLY_ROLLBACK ? code : code & 0xff) {
    case SQLITE_READONLY_ROLLBACK:
        // Only a writer can roll back what a writer left unfinished: neither a reader nor
        // this writer is the one to blame, and nothing is lost yet.
        sentence = "データベースに途中で終わった書き込みが残っています（ジャーナルファイル）。"
                   "元に戻せるのは書き込みのできる利用者だけで、いまは読み取り専用のため読めません。"
                   "書き込みのできる状態で一度開いてください";
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: sentence = "データベースは他のプログラムが使用中です（ロックされています）"; break;
    case SQLITE_FULL: sentence = "ディスクがいっぱいで、データベースに書き込めません"; break;
    case SQLITE_READONLY: sentence = "データベースに書き込めません（読み取り専用です）"; break;
    case SQLITE_NOTADB: sentence = "このファイルはデータベースではありません"; break;
    case SQLITE_CANTOPEN: sentence = "データベースのファイルを開けません"; break;
    case SQLITE_IOERR: sentence = "ディスクの読み書きに失敗しました"; break;
    case SQLITE_CORRUPT: sentence = "データベースのファイルが壊れています"; break;
    default:
        if (engineText.rfind("no such table", 0) == 0)
            sentence = "必要なテーブルがありません";
        break;
    }
    if (!sentence)
        return std::string(engineText);
    return std::string(sentence) + ": " + std::string(engineText);
}

std::string systemReason(int errnum)
{
    const char* sentence = nullptr;
    switch (errnum) {
    case ENOENT: sentence = "ファイルまたはフォルダがありません"; break;
    case EACCES:
    case EPERM: sentence = "アクセスが許可されていません"; break;
    case EISDIR: sentence = "フォルダです"; break;
    case ENOSPC: sentence = "ディスクがいっぱいです"; break;
    case EROFS: sentence = "読み取り専用の場所です"; break;
    case EIO: sentence = "ディスクの読み書きに失敗しました"; break;
    case ENOMEM: sentence = "メモリが足りません"; break;
    case EMFILE:
    case ENFILE: sentence = "開いているファイルが多すぎます"; break;
    default: sentence = "システムのエラー"; break;
    }
    return std::string(sentence) + ": " + std::strerror(errnum);
}

} // namespace qorvel::causes
