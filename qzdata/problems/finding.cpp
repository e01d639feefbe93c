/*
 * Fills and compares findings. A setter overwrites one slot and returns the same finding, so calls
 * chain and the last value wins. Lines are held as a code and 32-bit numbers, and become full
 * findings again when read back.
 */
#include "qzdata/problems/finding.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

Finding& Finding::set(Field field, std::int64_t value)
{
    numbers_[static_cast<int>(field)] = value;
    return *this;
}

Finding& Finding::set(TextField field, const char* text)
{
    // Text that does not fit is cut to TEXT_CAPACITY - 1 bytes.
    std::snprintf(texts_[static_cast<int>(field)], TEXT_CAPACITY, "%s", text);
    return *this;
}

Finding& Finding::set(const Error& error)
{
    error_ = error;
    return *this;
}

Finding& Finding::set(Aftermath aftermath)
{
    aftermath_ = aftermath;
    return *this;
}

Finding& Finding::set(BoothPart part)
{
    part_ = part;
    return *this;
}

Finding& Finding::set(Reason reason)
{
    reason_ = reason;
    return *this;
}

Finding Finding::as(ProblemCode code) const
{
    Finding found = *this;
    found.code_ = code;
    return found;
}

Finding& Finding::add_line(const Finding& line)
{
    if (line_count_ == MAX_LINES)
        return *this;
    Line& added = lines_[line_count_++];
    added.code = line.code_;
    // Numbers must fit 32 bits to come back from line() unchanged.
    for (int i = 0; i < FIELD_COUNT; ++i)
        added.numbers[i] = static_cast<std::int32_t>(line.numbers_[i]);
    return *this;
}

Finding Finding::line(int index) const
{
    // The index must lie below line_count(); what a line does not hold takes its default.
    Finding line(lines_[index].code);
    for (int i = 0; i < FIELD_COUNT; ++i)
        line.numbers_[i] = lines_[index].numbers[i];
    return line;
}

bool operator==(const Finding& a, const Finding& b)
{
    if (a.code_ != b.code_ || a.aftermath_ != b.aftermath_ || a.part_ != b.part_ ||
        a.reason_ != b.reason_ || a.error_.kind() != b.error_.kind() ||
        a.error_.code() != b.error_.code() || a.line_count_ != b.line_count_ ||
        std::memcmp(a.numbers_, b.numbers_, sizeof a.numbers_) != 0)
        return false;
    // Compared up to the zero byte only: "AB" set over "ABCDEF" leaves "DEF" behind it.
    for (int i = 0; i < TEXT_FIELD_COUNT; ++i)
        if (std::strcmp(a.texts_[i], b.texts_[i]) != 0)
            return false;
    // Member by member, since padding may lie between a line's code and its numbers.
    for (int i = 0; i < a.line_count_; ++i)
        if (a.lines_[i].code != b.lines_[i].code ||
            std::memcmp(a.lines_[i].numbers, b.lines_[i].numbers, sizeof a.lines_[i].numbers) != 0)
            return false;
    return true;
}

} // namespace qz
