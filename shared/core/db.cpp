#include "shared/core/db.h"

#include <sqlite3.h>

#include "shared/core/causes.h"

namespace qorvel::db {

namespace {

bool hasNoTables(sqlite3* db)
{
    sqlite3_stmt* count = nullptr;
    bool empty = false;
    if (sqlite3_prepare_v2(db, "select count(*) from sqlite_master where type = 'table'", -1, &count, nullptr)
            == SQLITE_OK
        && sqlite3_step(count) == SQLITE_ROW)
        empty = sqlite3_column_int(count, 0) == 0;
    sqlite3_finalize(count);
    return empty;
}

// The engine's message, and for a missing table a word on where the tables come from: a
// newcomer who starts a program in a folder without the database meets this first (the
// connection has just created the file, empty).
std::string engineMessage(sqlite3* db)
{
    const std::string engineText = sqlite3_errmsg(db);
    std::string message = causes::engineMessage(sqlite3_extended_errcode(db), engineText);
    if (engineText.rfind("no such table", 0) == 0) {
        const char* file = sqlite3_db_filename(db, "main");
        const std::string name = file && *file ? file : kDatabaseFileName;
        message += hasNoTables(db)
                       ? "\n" + name + " にはテーブルがありません。setupdb で作成してください。"
                       : "\n" + name + " にこのテーブルがありません。setupdb で足りないテーブルを作成できます。";
    }
    return message;
}

[[noreturn]] void fail(sqlite3* db, int rc)
{
    if (!db)
        throw Error(rc, causes::engineMessage(rc, sqlite3_errstr(rc)));
    throw Error(rc, engineMessage(db), sqlite3_extended_errcode(db));
}

// What a connection runs when it opens: a new file gets the UTF-8 text encoding (a no-op on
// an existing file), then the fixed settings, one PRAGMA each, in this order. Every commit
// is synced to the disk before it returns: with the rollback journal, a setting that skips
// the syncs lets a power cut or a system crash leave the whole file corrupt, not only the
// step's table.
constexpr const char* kOpenPragmas[] = {
    "PRAGMA encoding = 'UTF-8'",
    "PRAGMA cache_size = 10000",
    "PRAGMA locking_mode = EXCLUSIVE",
    "PRAGMA synchronous = FULL",
    "PRAGMA journal_mode = DELETE",
    "PRAGMA foreign_keys = ON",
};

} // namespace

bool readBlob(Connection& connection, const char* table, const char* column, std::int64_t rowid, std::string& into)
{
    sqlite3* db = connection.handle();
    sqlite3_blob* blob = nullptr;
    const int rc = sqlite3_blob_open(db, "main", table, column, rowid, 0, &blob);
    if (rc == SQLITE_ERROR) { // no such row, or a value that is no blob or text
        sqlite3_blob_close(blob);
        return false;
    }
    if (rc != SQLITE_OK)
        fail(db, rc);
    into.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob)));
    const int read = sqlite3_blob_read(blob, into.data(), static_cast<int>(into.size()), 0);
    sqlite3_blob_close(blob);
    if (read != SQLITE_OK)
        fail(db, read);
    return true;
}

TriggersOff::TriggersOff(Connection& connection) : connection_(connection)
{
    int wasOn = 1;
    sqlite3_db_config(connection_.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &wasOn);
    wasOn_ = wasOn != 0;
}

TriggersOff::~TriggersOff()
{
    sqlite3_db_config(connection_.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, wasOn_ ? 1 : 0, nullptr);
}

bool Error::isPrimaryKeyConflict() const
{
    return extendedCode_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

Connection::Connection(std::string path, Access access) : path_(std::move(path)), access_(access)
{
}

Connection::~Connection()
{
    if (db_)
        sqlite3_close_v2(db_);
}

void Connection::release()
{
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Connection::open()
{
    sqlite3* db = nullptr;
    // One thread uses a connection (a reader thread may decode files, but never touches
    // the database), so the engine's per-call locking of the connection is not needed.
    int mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (access_ == Access::ReadOnly)
        mode = SQLITE_OPEN_READONLY;
    else if (access_ == Access::Existing)
        mode = SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(path_.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = causes::engineMessage(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw Error(rc, causes::text(causes::Cause::CannotOpenDatabase, {path_, message}));
    }
    sqlite3_extended_result_codes(db, 0);
    // No busy timeout is set: a locked database fails at once.
    for (const char* pragma : kOpenPragmas) {
        rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Error error(rc, engineMessage(db), sqlite3_extended_errcode(db));
            sqlite3_close_v2(db);
            throw error;
        }
    }
    db_ = db;
    installTick();
}

void Connection::setStatementTick(std::function<void()> tick, std::chrono::milliseconds interval)
{
    tick_.call = std::move(tick);
    tick_.interval = interval;
    tick_.last = std::chrono::steady_clock::now();
    tick_.thread = std::this_thread::get_id();
    if (db_)
        installTick();
}

void Connection::setStepCount(std::function<void(std::int64_t)> count)
{
    stepCount_ = {std::move(count), 0, std::this_thread::get_id()};
    if (db_)
        installTick();
}

void Connection::installTick()
{
    // The engine calls back every so many steps of its virtual machine; the tick's clock
    // decides when the tick is called.
    if (tick_.call || stepCount_.call)
        sqlite3_progress_handler(db_, kStepsBetweenCounts, &Connection::onProgress, this);
    else
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int Connection::onProgress(void* self)
{
    // Nothing may pass through the engine; the statement goes on whatever the calls do.
    auto* connection = static_cast<Connection*>(self);
    StepCount& count = connection->stepCount_;
    if (count.call && std::this_thread::get_id() == count.thread) {
        count.steps += kStepsBetweenCounts;
        try {
            count.call(count.steps);
        } catch (...) {
        }
    }
    Tick& tick = connection->tick_;
    if (!tick.call || tick.inside || std::this_thread::get_id() != tick.thread)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - tick.last < tick.interval)
        return 0;
    tick.inside = true;
    try {
        tick.call();
    } catch (...) {
    }
    tick.inside = false;
    tick.last = std::chrono::steady_clock::now();
    return 0; // go on with the statement
}

sqlite3* Connection::handle()
{
    if (!db_)
        open();
    return db_;
}

void Connection::exec(const std::string& sql)
{
    sqlite3* db = handle();
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc);
}

std::int64_t Connection::changes()
{
    return sqlite3_changes64(handle());
}

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection), sql_(sql)
{
    sqlite3* db = connection.handle();
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql_.data(), static_cast<int>(sql_.size()), &stmt_, &tail);
    if (rc != SQLITE_OK)
        fail(db, rc);
    if (!stmt_)
        throw Error(SQLITE_MISUSE, causes::text(causes::Cause::EmptyStatement));
    // One statement per object: refuse a text that holds a second one.
    for (; tail && *tail; ++tail) {
        if (*tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n' && *tail != ';') {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw Error(SQLITE_MISUSE, causes::text(causes::Cause::SeveralStatements));
        }
    }
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_))
{
}

Statement::~Statement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        fail(connection_->handle(), rc);
}

int Statement::index(const char* name) const
{
    int i = sqlite3_bind_parameter_index(stmt_, name);
    if (i == 0)
        throw Error(SQLITE_RANGE, causes::text(causes::Cause::NoSuchParameter, {name}));
    return i;
}

void Statement::bindText(int index, std::string_view value)
{
    std::string_view bound = trimBoundText(value);
    // A non-null pointer keeps an empty text from becoming NULL.
    check(sqlite3_bind_text(
        stmt_, index, bound.empty() ? "" : bound.data(), static_cast<int>(bound.size()), SQLITE_TRANSIENT));
}

void Statement::bindTextRef(int index, std::string_view value)
{
    std::string_view bound = trimBoundText(value);
    check(sqlite3_bind_text(
        stmt_, index, bound.empty() ? "" : bound.data(), static_cast<int>(bound.size()), SQLITE_STATIC));
}

void Statement::bindInt(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bindDouble(int index, double value)
{
    check(sqlite3_bind_double(stmt_, index, value));
}

void Statement::bindNull(int index)
{
    check(sqlite3_bind_null(stmt_, index));
}

void Statement::bindBlob(int index, std::string_view bytes)
{
    check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(stmt_);
    fail(connection_->handle(), rc);
}

void Statement::run()
{
    while (step()) { }
    sqlite3_reset(stmt_);
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Statement::Type Statement::columnType(int column) const
{
    return static_cast<Type>(sqlite3_column_type(stmt_, column));
}

std::string_view Statement::columnBlob(int column) const
{
    const void* bytes = sqlite3_column_blob(stmt_, column);
    if (!bytes)
        return {};
    return {static_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string_view Statement::columnText(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text)
        return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

double Statement::columnDouble(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::int64_t Statement::columnInt(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

Transaction::Transaction(Connection& connection) : connection_(connection)
{
    connection_.exec("BEGIN");
    active_ = true;
}

Transaction::~Transaction()
{
    if (active_) {
        try {
            rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    connection_.exec("COMMIT");
    active_ = false;
}

void Transaction::rollback()
{
    active_ = false;
    // After some errors the engine has already rolled back; that is not a failure here.
    if (!sqlite3_get_autocommit(connection_.handle()))
        connection_.exec("ROLLBACK");
}

} // namespace qorvel::db
