// The shared strings part, read (sharedstrings.h).
#include "shared/xlsx/sharedstrings.h"

#include <limits>

#include "shared/core/causes.h"
#include "shared/xlsx/partvalues.h"

namespace qorvel::claimintake::detail {

using causes::Cause;

void SharedStrings::start(std::string_view name, const XML_Char**)
{
    if (name == "si") {
        inSi_ = true;
        chars_.resize(offsets_.back()); // a string left open by a malformed part
    } else if (inSi_ && name == "rPh") {
        ++phonetic_;
    } else if (inSi_ && name == "t" && phonetic_ == 0) {
        inT_ = true;
    }
}

void SharedStrings::end(std::string_view name)
{
    if (name == "si" && inSi_) {
        // Only the string just read is decoded: those before offsets_.back() already are, and a
        // second pass could turn a decoded "_x0041_" into "A".
        decodeEscapes(chars_, offsets_.back());
        // Offsets are 32 bits wide, so the buffer's size has to fit before the cast.
        if (chars_.size() > std::numeric_limits<std::uint32_t>::max())
            fail(causes::text(Cause::SharedStringsPastLimit));
        offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
        inSi_ = false;
    } else if (name == "rPh" && phonetic_ > 0) {
        --phonetic_;
    } else if (name == "t") {
        inT_ = false;
    }
}

void SharedStrings::text(std::string_view s)
{
    if (!inT_)
        return;
    // The bytes since the last offset are this string's own, counted before decoding and before
    // the append; the message numbers strings from 1.
    if (chars_.size() - offsets_.back() + s.size() > textLimit_)
        fail(causes::text(Cause::SharedStringTooLong, {std::to_string(size() + 1), std::to_string(textLimit_)}));
    chars_ += s;
}

} // namespace qorvel::claimintake::detail
