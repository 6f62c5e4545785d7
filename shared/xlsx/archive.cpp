// The zip container (archive.h): opening the workbook file, finding and inflating entries.
#include "shared/xlsx/archive.h"

#include <cstddef>
#include <memory>
#include <vector>

#include <unistd.h>

#include "shared/core/causes.h"
#include "shared/core/text.h"
#include "shared/xlsx/partvalues.h"

namespace qorvel::claimintake::detail {

using causes::Cause;

Zip::Zip(const std::string& path, std::uint64_t tokenLimit) : tokenLimit_(tokenLimit)
{
    // Opened here, so that what is not a regular file is refused without blocking and
    // a failed open gives the system's cause; the archive then owns the descriptor.
    int fd = -1;
    try {
        fd = text::openRegularFile(path);
    } catch (const text::InputError& e) {
        // The conversion's message names the file already.
        std::string cause = e.what();
        // Cuts the path and the two characters ": " after it, so "a.xlsx: not found" becomes "not
        // found"; a message without that prefix stays whole.
        if (cause.starts_with(path + ": "))
            cause.erase(0, path.size() + 2);
        fail(cause);
    }
    int err = 0;
    zip_ = zip_fdopen(fd, 0, &err);
    // A failed zip_fdopen leaves the descriptor with the caller, so it is closed here; after
    // success zip_ owns it and closing it again would be wrong.
    if (!zip_) {
        ::close(fd);
        if (err == ZIP_ER_NOZIP)
            fail(causes::text(Cause::NotAZipArchive));
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        // The message is copied into msg before zip_error_fini, which releases the text that
        // zip_error_strerror may point to.
        const std::string msg = causes::archiveReason(err, zip_error_strerror(&ze));
        zip_error_fini(&ze);
        if (err == ZIP_ER_READ)
            fail(causes::text(Cause::CannotOpenWorkbook, {msg}));
        fail(causes::text(Cause::DamagedArchive, {msg}));
    }
}

Zip::~Zip()
{
    // Closes the archive without writing anything back. A constructor that throws never gets here,
    // so zip_ is set.
    zip_discard(zip_);
}

bool Zip::has(const std::string& name) const
{
    return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

template <typename Sink>
void Zip::read(const std::string& name, std::uint64_t limit, Sink&& sink) const
{
    // The same case-blind lookup as in has(), so both agree on which names exist.
    zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(causes::text(Cause::MissingPart, {name}));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        fail(causes::text(Cause::CannotReadPart, {name, reason(zip_get_error(zip_))}));
    // An early refusal before any inflating. The size may be undeclared or untrue, so the loop
    // below counts the real bytes as well.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
        fail(causes::text(Cause::PartTooLarge, {name, std::to_string(st.size), std::to_string(limit)}));
    zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        fail(causes::text(Cause::CannotReadPart, {name, reason(zip_get_error(zip_))}));
    // Closes the entry on every way out, also when fail or the sink throws.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, &zip_fclose);
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0)
            fail(causes::text(Cause::CannotReadPart, {name, reason(zip_file_get_error(file))}));
        total += static_cast<std::uint64_t>(n);
        // Checked before the sink sees the piece, so nothing past the limit is handed on; exactly
        // limit bytes still pass.
        if (total > limit)
            fail(causes::text(Cause::PartInflatesPastLimit, {name, std::to_string(limit)}));
        // The end comes as one extra call with n = 0 and final true, so even an empty entry tells
        // the parser that its input is over.
        sink(buffer.data(), static_cast<std::size_t>(n), n == 0);
        if (n == 0)
            break;
    }
}

void Zip::parse(const std::string& name, std::uint64_t limit, XmlHandler& handler) const
{
    XmlParser parser(name, handler, tokenLimit_);
    read(name, limit, [&](const char* data, std::size_t n, bool final) { parser.feed(data, n, final); });
}

std::string Zip::reason(zip_error_t* error)
{
    return causes::archiveReason(zip_error_code_zip(error), zip_error_strerror(error));
}

} // namespace qorvel::claimintake::detail
