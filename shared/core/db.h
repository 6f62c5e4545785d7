// The database layer: one lazily opened connection with the suite's fixed settings,
// prepared statements with named parameters, and the one rule by which texts are bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace qorvel::db {

// The database file every program works on, relative to the current directory.
inline constexpr const char* kDatabaseFileName = "qorvel.sqlite3";

// An error reported by the engine; what() is the engine's own message
// (for example "database is locked").
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message, int extendedCode = 0)
        : std::runtime_error(message), code_(code), extendedCode_(extendedCode ? extendedCode : code)
    {
    }
    int code() const { return code_; }
    // The engine's extended result code, which tells a primary-key conflict from the
    // other constraint failures.
    int extendedCode() const { return extendedCode_; }
    bool isPrimaryKeyConflict() const;

private:
    int code_;
    int extendedCode_;
};

// The binding rule: characters below U+0021 at the end of a text are removed.
// In UTF-8 every such character is a single byte below 0x21, so the cut works on bytes.
// An empty result stays an empty text (never NULL) when bound.
inline std::string_view trimBoundText(std::string_view text)
{
    std::size_t n = text.size();
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) < 0x21)
        --n;
    return text.substr(0, n);
}

// How a connection opens its file.
enum class Access {
    ReadWrite, // created empty, UTF-8, when missing
    ReadOnly,  // a missing file is an error; nothing can be written through it
    Existing,  // read and written, but never made: a missing file is an error
};

// One connection for the program's life. It opens at the first statement and then runs
// the fixed pragmas in order. It never waits for a lock: a blocked statement fails at
// once with "database is locked".
class Connection {
public:
    explicit Connection(std::string path = kDatabaseFileName, Access access = Access::ReadWrite);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens on first use.
    sqlite3* handle();
    bool isOpen() const { return db_ != nullptr; }
    // Closes the file, and with it every lock the connection holds (in the exclusive
    // locking mode a reader keeps its shared lock until then); the next use opens it
    // again. No statement of the connection may be left.
    void release();
    const std::string& path() const { return path_; }

    // Runs one or more statements without parameters.
    void exec(const std::string& sql);

    std::int64_t changes();

    // Calls tick at most about every interval while a statement runs, on the thread that
    // set it (never from a statement run on another thread): a long statement can let a
    // window process its input. tick must not use this connection. An empty tick removes
    // it.
    void setStatementTick(std::function<void()> tick, std::chrono::milliseconds interval);

    // Calls count, while statements run, every kStepsBetweenCounts steps of the engine's
    // virtual machine with the steps run since it was set, on the thread that set it: a
    // long statement's work so far, for a progress bar. count must not use this connection.
    // An empty count removes it. It never stops a statement.
    void setStepCount(std::function<void(std::int64_t steps)> count);
    static constexpr int kStepsBetweenCounts = 4000;

private:
    void open();
    void installTick();
    static int onProgress(void* self);

    std::string path_;
    Access access_;
    sqlite3* db_ = nullptr;
    struct Tick {
        std::function<void()> call;
        std::chrono::milliseconds interval{};
        std::chrono::steady_clock::time_point last{};
        std::thread::id thread;
        bool inside = false;
    } tick_;
    struct StepCount {
        std::function<void(std::int64_t)> call;
        std::int64_t steps = 0;
        std::thread::id thread;
    } stepCount_;
};

// A prepared statement. Parameters are named (":yymm") and bound by name or by an index
// looked up once with index().
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;

    // 1-based index of a named parameter such as ":yymm"; throws when the statement has none.
    int index(const char* name) const;

    // Texts always go through the binding rule. bindText copies the value; bindTextRef
    // binds without copying, so the bytes must stay alive until the next step() returns.
    void bindText(int index, std::string_view value);
    void bindTextRef(int index, std::string_view value);
    void bindText(const char* name, std::string_view value) { bindText(index(name), value); }
    void bindInt(int index, std::int64_t value);
    void bindInt(const char* name, std::int64_t value) { bindInt(index(name), value); }
    void bindDouble(int index, double value);
    void bindDouble(const char* name, double value) { bindDouble(index(name), value); }
    void bindNull(int index);
    // Bytes bound as they are, as a BLOB (copied): the binding rule is for texts.
    void bindBlob(int index, std::string_view bytes);
    void bindBlob(const char* name, std::string_view bytes) { bindBlob(index(name), bytes); }

    // Steps once: true when a row is available.
    bool step();
    // Runs a statement that returns no rows (or ignores them) to its end, then resets it.
    void run();
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    // The value's storage class, numbered as the engine numbers them.
    enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };
    Type columnType(int column) const;
    std::string_view columnText(int column) const;
    std::string_view columnBlob(int column) const;
    double columnDouble(int column) const;
    std::int64_t columnInt(int column) const;

    const std::string& sql() const { return sql_; }

private:
    void check(int rc) const;

    Connection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
};

// Reads the blob (or text) of one row's column of a table of the main database into `into`,
// through the engine's incremental I/O: the bytes are copied once, into the caller's
// buffer, which a long scan reuses. False when the row has no such value (none, or a
// number); an engine failure is thrown.
bool readBlob(Connection& connection, const char* table, const char* column, std::int64_t rowid, std::string& into);

// The file's triggers switched off on one connection for the guard's life. The triggers
// keep the usage copy from being read stale after any other client's change; a writer of
// the suite that keeps the copy itself, in the transaction that changes its rows, spares
// its bulk writes their cost.
class TriggersOff {
public:
    explicit TriggersOff(Connection& connection);
    ~TriggersOff();
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;

private:
    Connection& connection_;
    bool wasOn_ = true;
};

// An explicit transaction: rolled back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();
    bool active() const { return active_; }

private:
    Connection& connection_;
    bool active_ = false;
};

} // namespace qorvel::db
