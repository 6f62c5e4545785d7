#include "testutil.h"

#include <fstream>
#include <iconv.h>
#include <random>
#include <stdexcept>

#include "schema.h"

namespace qorvel::testing {

TempDir::TempDir()
{
    std::random_device rd;
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() / ("qorvel-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string toCp932(std::string_view utf8)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string in(utf8);
    std::string out(in.size() * 2 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size();
    size_t ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("not representable in code page 932");
    out.resize(out.size() - ol);
    return out;
}

std::string makeDatabase(const TempDir& dir, const std::string& name)
{
    std::string path = dir.file(name);
    db::Connection connection(path);
    db::ensureSchema(connection);
    return path;
}

Rows query(db::Connection& connection, const std::string& sql)
{
    Rows rows;
    db::Statement statement(connection, sql);
    while (statement.step()) {
        std::vector<std::string> row;
        for (int c = 0; c < statement.columnCount(); ++c)
            row.emplace_back(statement.isNull(c) ? std::string("<NULL>") : std::string(statement.columnText(c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

InFolder::InFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

InFolder::~InFolder()
{
    std::filesystem::current_path(previous_);
}

int runCommand(HeadlessEntry entry, const std::string& program, std::vector<std::string> args, std::ostream& out,
               std::ostream& err)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(args.size()), argv.data(), out, err);
}

} // namespace qorvel::testing
