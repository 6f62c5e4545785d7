/*
 * Turns failures into Japanese sentences in two ways. The suite's own causes are patterns in one
 * table, indexed by the enum and filled with values by text(). Codes from SQLite, errno, libzip
 * and Expat are looked up in tables of their own, and the foreign text is kept behind the sentence
 * found. exceptionText() joins the two: it passes the suite's own messages through and puts a
 * sentence before the others. The tables are constant and no state is kept between calls.
 */
#include "shared/core/causes.h"

#include <expat.h>
#include <sqlite3.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "shared/core/gridtext.h"

namespace qorvel::causes {

namespace {

// One row of the cause table. The cause is stored beside its text only so that inOrder() can
// compare it with the row's position; text() reads the row by index and does not look at it.
struct Entry {
    Cause cause;
    // UTF-8, with the markers %1 to %9. The order of the values is fixed by the comments in the
    // enum, but a sentence may use them in another order or more than once.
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
    {Cause::NoDrugRows, "%1: 薬品コードのある行が1行もありません。今の一覧はそのままです"},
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
    {Cause::CannotSaveOver, "%1: 通常のファイルではないため保存できません（%2）"},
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
    {Cause::NamesNoCodes, "%1: コードが1つもありません"},
    {Cause::NamesTooManyFields, "%1: %2行目の項目数が%3です（コードと名称の2項目までです）"},
    {Cause::NamesNoCode, "%1: %2行目にコードがありません"},
    {Cause::NamesNoName, "%1: %2行目に名称がありません（1行にコードと名称を書きます）"},
    {Cause::NamesControlCharacter, "%1: %2行目の%3に制御文字 %4 があります"},
    {Cause::NamesCodeTwice, "%1: %2行目のコード %3 は%4行目にもあり、名称が異なります"},
    {Cause::NamesTooManyCodes, "%1: %2行目でコードが上限の%3件を超えます"},
    {Cause::NoPrivateRuntimeFolder,
        "自分専用の実行時フォルダ（XDG_RUNTIME_DIR、一時フォルダの qorvel-ユーザー番号）を用意できないため、"
        "ほかの画面が起動中かどうかを確かめずに続けます"},
};

// Compares each entry's enum value with its position, counting from 0. Two swapped entries, a
// doubled one, or one left out with others after it give false at the first position that
// disagrees.
constexpr bool inOrder()
{
    int i = 0;
    for (const Entry& e : kTexts)
        if (static_cast<int>(e.cause) != i++)
            return false;
    return true;
}
// Checked while compiling, because text() uses the enum value directly as an index. A shifted
// table would not fail at run time; it would quietly give the sentence of a neighbouring cause.
static_assert(inOrder(), "the table of causes follows the order of Cause");

} // namespace

// Counts the rows of the table, so the valid indexes for a loop over the causes run from 0 to this
// number less one.
int causeCount()
{
    return static_cast<int>(std::size(kTexts));
}

// Copies the pattern and replaces each marker with the value at that place: InFile with "a.csv"
// and "x" gives "a.csv: x". A value may itself be a finished cause, as the third one of AtLine is
// meant to be. The views need to live only until the call returns, since the result is a new
// string.
std::string text(Cause cause, std::initializer_list<std::string_view> values)
{
    const std::string_view pattern = kTexts[static_cast<int>(cause)].text;
    std::string out;
    // Goes byte by byte, which is sound for UTF-8: neither '%' nor a digit occurs inside a
    // multibyte character. Only the pattern is scanned, so a file name that contains "%2" is put
    // in as it stands and not expanded again.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            // The marker is one digit, turned into an index from 0: %1 gives 0 and %9 gives 8.
            // "%10" would therefore be read as %1 followed by a plain 0.
            const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A value may quote a file's bytes: a NUL would cut the message short where
            // it is read as a C string, an escape sequence would act on a terminal.
            if (n < values.size())
                out += visibleText(values.begin()[n], Breaks::Kept);
            // Skips the digit, also when there was no value for it: a marker without a value
            // vanishes from the message, and values without a marker are ignored.
            ++i;
        } else {
            // A '%' that is not followed by a digit from 1 to 9 ends up here and is kept as an
            // ordinary character.
            out += c;
        }
    }
    return out;
}

namespace {

// A sentence for a code: the tables below list them, a code not listed gets the table's
// general sentence.
struct CodeSentence {
    int code;
    const char* sentence;
};

// A plain search in which the first match wins. The array's size is deduced, so a table can grow
// without a count to update. The general sentence may be null, which lets a caller tell "not
// listed" from a real sentence; engineMessage() relies on this.
template <std::size_t N>
const char* sentenceFor(const CodeSentence (&table)[N], int code, const char* general)
{
    for (const CodeSentence& entry : table)
        if (entry.code == code)
            return entry.sentence;
    return general;
}

// Joins both parts with ": " into a new string, so the original text may come from a buffer that
// the library reuses later. The sentence must not be null, as it is made into a std::string.
std::string withOriginal(const char* sentence, std::string_view original)
{
    return std::string(sentence) + ": " + std::string(original);
}

// The engine's result codes, primary and extended; an extended code is looked up before
// its primary one.
constexpr CodeSentence kEngineSentences[] = {
    // Only a writer can roll back what a writer left unfinished: neither a reader nor this
    // writer is the one to blame, and nothing is lost yet.
    {SQLITE_READONLY_ROLLBACK, "データベースに途中で終わった書き込みが残っています（ジャーナルファイル）。"
                               "元に戻せるのは書き込みのできる利用者だけで、いまは読み取り専用のため読めません。"
                               "書き込みのできる状態で一度開いてください"},
    {SQLITE_CONSTRAINT_PRIMARYKEY, "同じキーの行がすでにあるため、保存できません"},
    {SQLITE_CONSTRAINT_UNIQUE, "同じキーの行がすでにあるため、保存できません"},
    {SQLITE_CONSTRAINT_NOTNULL, "値の必要な列が空のため、保存できません"},
    {SQLITE_CONSTRAINT_FOREIGNKEY, "参照先の行がないため（または参照されている行のため）、保存できません"},
    {SQLITE_CONSTRAINT_CHECK, "列の値が決まりに合わないため、保存できません"},
    {SQLITE_CONSTRAINT_TRIGGER, "データベースのトリガーが書き込みを止めたため、保存できません"},
    {SQLITE_INTERNAL, "データベースエンジンの内部エラーです"},
    {SQLITE_PERM, "データベースのファイルへのアクセスが許可されていません"},
    {SQLITE_ABORT, "データベースの処理が取りやめになりました"},
    {SQLITE_BUSY, "データベースは他のプログラムが使用中です（ロックされています）"},
    {SQLITE_LOCKED, "データベースは他のプログラムが使用中です（ロックされています）"},
    {SQLITE_NOMEM, "メモリが足りないため、データベースの処理を続けられません"},
    {SQLITE_READONLY, "データベースに書き込めません（読み取り専用です）"},
    {SQLITE_INTERRUPT, "データベースの処理が中断されました"},
    {SQLITE_IOERR, "ディスクの読み書きに失敗しました"},
    {SQLITE_CORRUPT, "データベースのファイルが壊れています"},
    {SQLITE_NOTFOUND, "データベースの処理に必要なものが見つかりません"},
    {SQLITE_FULL, "ディスクがいっぱいで、データベースに書き込めません"},
    {SQLITE_CANTOPEN, "データベースのファイルを開けません"},
    {SQLITE_PROTOCOL, "データベースのロックを取れませんでした（他のプログラムと競合しています）"},
    {SQLITE_SCHEMA, "処理の途中でデータベースのテーブルの定義が変わりました。もう一度実行してください"},
    {SQLITE_TOOBIG, "文字列またはデータが大きすぎて、データベースで扱えません"},
    {SQLITE_CONSTRAINT, "データベースの制約に反するため、保存できません"},
    {SQLITE_MISMATCH, "値の型が列の型と合いません"},
    {SQLITE_MISUSE, "データベースの使い方が正しくありません（プログラムの不具合です）"},
    {SQLITE_NOLFS, "この環境では大きなデータベースファイルを扱えません"},
    {SQLITE_AUTH, "データベースのこの処理は許可されていません"},
    {SQLITE_RANGE, "SQL文のパラメータの番号が範囲外です"},
    {SQLITE_NOTADB, "このファイルはデータベースではありません"},
};

// The generic error tells what it is by its text alone: a part of the text, and its
// sentence. A table or column missing is a file made by an older setupdb or by hand.
struct TextSentence {
    // Searched for anywhere in the engine's text and with exact case, because the engine puts
    // names before or after it: "no such table: t", but "table t has no column named c".
    const char* part;
    const char* sentence;
};
// Tried from the top, and the first part found decides. If a new part can occur together with one
// already listed, the more telling of the two has to stand first.
constexpr TextSentence kEngineErrorTexts[] = {
    {"no such table", "必要なテーブルがありません"},
    {"no such column", "テーブルに必要な列がありません"},
    {"no such index", "必要な索引（インデックス）がありません"},
    {"no such function", "SQL文に使えない関数があります"},
    {"has no column named", "テーブルに必要な列がありません"},
    {"values were supplied", "テーブルの列の数がSQL文と合いません"},
    {"already exists", "同じ名前のテーブルまたは索引がすでにあります"},
    {"ambiguous column name", "SQL文の列名がどのテーブルの列か決まりません"},
    {"syntax error", "SQL文の書き方が正しくありません"},
    {"unrecognized token", "SQL文の書き方が正しくありません"},
    {"incomplete input", "SQL文が途中で終わっています"},
    {"too many SQL variables", "SQL文のパラメータが多すぎます"},
    {"within a transaction", "トランザクションの中では実行できません"},
    {"no transaction is active", "実行中のトランザクションがありません"},
};

// Keyed by the errno names, because their numbers differ between platforms. Used for raw errno
// values by systemReason() and for the codes inside std::system_error by exceptionText(), so a new
// entry serves both.
constexpr CodeSentence kSystemSentences[] = {
    {ENOENT, "ファイルまたはフォルダがありません"},
    {EACCES, "アクセスが許可されていません"},
    {EPERM, "アクセスが許可されていません"},
    {EISDIR, "フォルダです"},
    {ENOTDIR, "パスの途中にフォルダではないものがあります"},
    {ENAMETOOLONG, "パスまたはファイル名が長すぎます"},
    {ELOOP, "シンボリックリンクが多すぎるか、循環しています"},
    {EEXIST, "同じ名前のファイルまたはフォルダがすでにあります"},
    {ENOTEMPTY, "フォルダが空ではありません"},
    {EBUSY, "ファイルまたは装置が使用中です"},
    {ETXTBSY, "実行中のプログラムが使っているファイルです"},
    {EFBIG, "ファイルが大きすぎます"},
    {EOVERFLOW, "ファイルが大きすぎて扱えません"},
    {ENOSPC, "ディスクがいっぱいです"},
    {EDQUOT, "ディスクの使用量の上限（クォータ）を超えています"},
    {EROFS, "読み取り専用の場所です"},
    {EXDEV, "別のディスク（ファイルシステム）の間では移動できません"},
    {EIO, "ディスクの読み書きに失敗しました"},
    {ENOMEM, "メモリが足りません"},
    {EMFILE, "開いているファイルが多すぎます"},
    {ENFILE, "開いているファイルが多すぎます"},
    {EAGAIN, "いまは使えません。しばらくしてからもう一度実行してください"},
    {EINTR, "処理が中断されました"},
    {EINVAL, "この場所またはファイルでは、この操作はできません（無効な値です）"},
    {ENXIO, "装置がないか、名前付きパイプの相手がいません"},
    {ENODEV, "装置がありません"},
    {ENOTSUP, "この場所では、この操作に対応していません"},
    {ENOLCK, "ファイルのロックを取れません"},
    {EDEADLK, "ファイルのロックが行き詰まりました"},
    {ESTALE, "ネットワーク上のファイルへの参照が古くなりました。開き直してください"},
    {ETIMEDOUT, "時間内に応答がありませんでした（ネットワーク上の場所）"},
    {EBADF, "ファイルが正しく開かれていません"},
};

// libzip's own error numbers, which must not be mixed with errno: 9 is ZIP_ER_NOENT here, but
// EBADF on Linux. Passing a system error to this table would give a believable but wrong sentence.
constexpr CodeSentence kArchiveSentences[] = {
    {ZIP_ER_NOZIP, "zip形式のファイルではありません"},
    {ZIP_ER_INCONS, "zipの目次と中身が食い違っています（ファイルが壊れています）"},
    {ZIP_ER_CRC, "中身の検査値（CRC）が合いません（ファイルが壊れています）"},
    {ZIP_ER_COMPRESSED_DATA, "圧縮されたデータが壊れています"},
    {ZIP_ER_ZLIB, "圧縮されたデータを展開できません"},
    {ZIP_ER_EOF, "ファイルが途中で終わっています"},
    {ZIP_ER_READ, "ファイルを読み込めません"},
    {ZIP_ER_SEEK, "ファイルの読む位置を移せません"},
    {ZIP_ER_TELL, "ファイルの読む位置を確かめられません"},
    {ZIP_ER_OPEN, "ファイルを開けません"},
    {ZIP_ER_NOENT, "ファイルがありません"},
    {ZIP_ER_MEMORY, "メモリが足りません"},
    {ZIP_ER_COMPNOTSUPP, "対応していない圧縮方式で保存されています"},
    {ZIP_ER_ENCRNOTSUPP, "対応していない方式で暗号化されています"},
    {ZIP_ER_NOPASSWD, "パスワードで保護されています"},
    {ZIP_ER_WRONGPASSWD, "パスワードで保護されています"},
    {ZIP_ER_MULTIDISK, "複数のファイルに分けられたzipには対応していません"},
    {ZIP_ER_INTERNAL, "zipを読む部品の内部エラーです"},
};

// Expat's XML_Error values. The last entry depends on the header's version, as its constant does
// not exist before 2.4; with an older header the table is one entry shorter and the lookup works
// unchanged.
constexpr CodeSentence kXmlSentences[] = {
    {XML_ERROR_NO_MEMORY, "メモリが足りません"},
    {XML_ERROR_SYNTAX, "XMLの書き方が正しくありません"},
    {XML_ERROR_NO_ELEMENTS, "XMLに要素がありません"},
    {XML_ERROR_INVALID_TOKEN, "XMLに使えない文字か書き方があります"},
    {XML_ERROR_UNCLOSED_TOKEN, "タグなどが閉じないまま終わっています"},
    {XML_ERROR_PARTIAL_CHAR, "文字の途中で終わっています"},
    {XML_ERROR_TAG_MISMATCH, "開始タグと終了タグが対応していません"},
    {XML_ERROR_DUPLICATE_ATTRIBUTE, "同じ属性が2つあります"},
    {XML_ERROR_JUNK_AFTER_DOC_ELEMENT, "文書の終わりの後に余分なものがあります"},
    {XML_ERROR_UNDEFINED_ENTITY, "定義されていない実体参照があります"},
    {XML_ERROR_RECURSIVE_ENTITY_REF, "実体参照が循環しています"},
    {XML_ERROR_BAD_CHAR_REF, "文字参照が正しくありません"},
    {XML_ERROR_MISPLACED_XML_PI, "XML宣言の位置が正しくありません"},
    {XML_ERROR_UNKNOWN_ENCODING, "対応していない文字コードです"},
    {XML_ERROR_INCORRECT_ENCODING, "宣言された文字コードと中身が合いません"},
    {XML_ERROR_UNCLOSED_CDATA_SECTION, "CDATAセクションが閉じていません"},
    {XML_ERROR_UNBOUND_PREFIX, "宣言されていない名前空間の接頭辞があります"},
    {XML_ERROR_XML_DECL, "XML宣言が正しくありません"},
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
    {XML_ERROR_AMPLIFICATION_LIMIT_BREACH, "実体参照を展開すると大きくなりすぎます"},
#endif
};

// The suite's own causes are Japanese; a text without a byte above ASCII is someone else's.
bool isAscii(std::string_view text)
{
    // Read as unsigned char on purpose: where plain char is signed, a byte such as 0xE3 would be
    // negative and never reach 0x80. An empty text counts as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

// Looks a code up in three steps, from the most exact to the most general. 2067 (a unique
// constraint) is listed itself and is found at once. 517 (a kind of busy) is not, so its low byte,
// 5, finds the sentence for SQLITE_BUSY. The generic error, 1, is judged by its text instead.
std::string engineMessage(int code, std::string_view engineText)
{
    const char* sentence = sentenceFor(kEngineSentences, code, nullptr);
    // The low byte of an extended code is its primary code, so this also takes the extended forms
    // of SQLITE_ERROR, such as 257. The sentence set first stays if no listed part occurs in the
    // text.
    if (!sentence && (code & 0xff) == SQLITE_ERROR) {
        sentence = "データベースの処理でエラーが起きました";
        for (const TextSentence& entry : kEngineErrorTexts)
            if (engineText.find(entry.part) != std::string_view::npos) {
                sentence = entry.sentence;
                break;
            }
    }
    // Still null only for a code that is not listed and not a generic error. This must come after
    // the exact lookup, or each kind of constraint would get the general sentence for constraints.
    if (!sentence)
        sentence = sentenceFor(kEngineSentences, code & 0xff, "データベースのエラーです");
    return withOriginal(sentence, engineText);
}

// The value comes as a parameter because later calls may change errno; a caller has to take it
// right after the failure. The text of strerror is copied at once, since a later call may
// overwrite its buffer.
std::string systemReason(int errnum)
{
    return withOriginal(sentenceFor(kSystemSentences, errnum, "システムのエラー"), std::strerror(errnum));
}

// The code chooses the sentence and the text is only added behind it, so the caller must pass a
// text that belongs to the same error.
std::string archiveReason(int zipError, std::string_view libraryText)
{
    return withOriginal(sentenceFor(kArchiveSentences, zipError, "zip形式のファイルを読み込めません"), libraryText);
}

// Gives only the parser's reason; the part, line and column belong to the cause MalformedXml,
// which takes this text as its fourth value.
std::string xmlReason(int xmlError, std::string_view parserText)
{
    return withOriginal(sentenceFor(kXmlSentences, xmlError, "XMLを読み取れません"), parserText);
}

// Goes from the particular to the general. The types are tested before the wording, since the
// standard library's messages are usually plain ASCII and would otherwise all end in the last
// sentence. Only the generic and system categories are looked up as errno: a stream failure is a
// system_error too, but its code 1 would be taken for EPERM.
std::string exceptionText(const std::exception& error)
{
    const std::string_view what = error.what();
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return withOriginal("メモリが足りないため、処理を続けられません", what);
    if (dynamic_cast<const std::length_error*>(&error))
        return withOriginal("データが大きすぎて、処理を続けられません", what);
    // The system's errors, the file system's among them, carry their errno.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system
        && (system->code().category() == std::generic_category()
            || system->code().category() == std::system_category()))
        return withOriginal(sentenceFor(kSystemSentences, system->code().value(), "システムのエラー"), what);
    // The language of the text is the only sign of the suite's own cause, so such a message needs
    // at least one character beyond ASCII. The patterns of InFile and InPart have none themselves;
    // there it has to come from the values.
    if (!isAscii(what))
        return std::string(what);
    // Reached by other exceptions with a plain ASCII text, among them a system_error of a category
    // not looked up above.
    return withOriginal("予期しないエラーのため、処理を続けられません", what);
}

} // namespace qorvel::causes
