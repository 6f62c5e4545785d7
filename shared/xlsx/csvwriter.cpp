// The CSV as it is written (csvwriter.h): its buffer, and each piece handed to the sink.
#include "shared/xlsx/csvwriter.h"

#include <utility>

namespace qorvel::claimintake::detail {

CsvWriter::CsvWriter(std::uint64_t limit, Sink sink) : limit_(limit), sink_(std::move(sink))
{
    buffer_.reserve(kPiece);
}

void CsvWriter::finish()
{
    sink_(buffer_);
    buffer_.clear();
}

} // namespace qorvel::claimintake::detail
