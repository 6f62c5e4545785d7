// A stream of messages for people: what is written through it reaches the stream beneath
// as visibleText with its line breaks kept, so that no byte a file brought (an escape
// sequence, a NUL, a right-to-left override) acts on the terminal.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "shared/core/gridtext.h"
#include "shared/core/utf8.h"

namespace qorvel {

class VisibleTextBuffer : public std::streambuf {
public:
    explicit VisibleTextBuffer(std::streambuf* target) : target_(target) { }
    ~VisibleTextBuffer() override { passOn(); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        if (sequenceComplete())
            passOn();
        return c;
    }

    int sync() override
    {
        passOn();
        return target_->pubsync();
    }

private:
    // A UTF-8 sequence is escaped whole or passed on whole: it waits for its last byte.
    bool sequenceComplete() const
    {
        return pending_.size() >= utf8SequenceLength(static_cast<unsigned char>(pending_[0]));
    }

    void passOn()
    {
        if (pending_.empty())
            return;
        const std::string shown = visibleText(pending_, Breaks::Kept);
        target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
        pending_.clear();
    }

    std::streambuf* target_;
    std::string pending_;
};

// An ostream over another whose text is shown visibly (VisibleTextBuffer).
class VisibleStream : public std::ostream {
public:
    explicit VisibleStream(std::ostream& target) : std::ostream(nullptr), buffer_(target.rdbuf()) { rdbuf(&buffer_); }
    ~VisibleStream() override { flush(); }

private:
    VisibleTextBuffer buffer_;
};

} // namespace qorvel
