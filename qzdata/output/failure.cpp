/*
 * Fills the fixed text array of a Failure from plain text, a format or a finding, so that a copy
 * carries its own words.
 */
#include "qzdata/output/failure.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qz {

Failure::Failure(Channel channel, const char* text) : channel_(channel)
{
    std::snprintf(text_, sizeof text_, "%s", text);
}

Failure Failure::on_standard_error(const char* format, ...)
{
    Failure failure(Channel::standard_error, "");
    va_list args;
    va_start(args, format);
    std::vsnprintf(failure.text_, sizeof failure.text_, format, args);
    va_end(args);
    return failure;
}

Failure Failure::of(const Finding& finding)
{
    Failure failure(problem_row(finding.code()).channel, "");
    finding_words(finding, failure.text_, sizeof failure.text_);
    return failure;
}

void Failure::append(const Failure& more)
{
    // At most TEXT_SIZE - 1, so a byte is left for the terminator; what does not fit is cut.
    const std::size_t used = std::strlen(text_);
    std::snprintf(text_ + used, sizeof text_ - used, "%s", more.text_);
}

} // namespace qz
