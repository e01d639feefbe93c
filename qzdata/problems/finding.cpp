#include "qzdata/problems/finding.hpp"

#include <cstdio>

namespace qz {

Finding& Finding::set(Field field, std::int64_t value)
{
    numbers_[static_cast<int>(field)] = value;
    return *this;
}

Finding& Finding::set(TextField field, const char* text)
{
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

} // namespace qz
