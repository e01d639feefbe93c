#include "qzdata/files/data_file_name.hpp"

#include "qzdata/output/failure.hpp"

#include "qzdata/platform/platform.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_upper(*a) != ascii_upper(*b))
            return false;
    return *a == *b;
}

} // namespace

namespace {

struct Matches {
    const char* upper_name;
    int count = 0;
    char match[DataFileName::CAPACITY] = {};
};

void count_match(const char* entry, void* context)
{
    auto& matches = *static_cast<Matches*>(context);
    // A match has the length of the fixed name, so it fits.
    if (equal_ignoring_case(entry, matches.upper_name)) {
        ++matches.count;
        std::memcpy(matches.match, entry, std::strlen(matches.upper_name) + 1);
    }
}

} // namespace

DataFileName find_data_file(const char* upper_name)
{
    DataFileName found{};
    std::snprintf(found.text, sizeof found.text, "%s", upper_name);
    if (entry_exists_exactly(upper_name))
        return found;

    Matches matches{upper_name};
    if (!list_directory(count_match, &matches))
        return found;
    // Two entries that differ only in case leave no way to tell which one
    // the voting program means; neither is taken.
    if (matches.count == 1)
        std::memcpy(found.text, matches.match, sizeof matches.match);
    return found;
}

bool is_link_refusal(const Error& error)
{
    return error.is(Error::Kind::untrusted_link) || error.is(Error::Kind::several_links);
}

void refuse_link(const char* name, const Error& error)
{
    if (error.is(Error::Kind::several_links))
        throw Failure::on_standard_error(
            "%s has more than one hard link, so a run as root does not use it; no file was "
            "changed.\n",
            name);
    throw Failure::on_standard_error(
        "%s is a symbolic link whose owner is neither root nor the owner of the file it leads "
        "to, so a run as root does not follow it; no file was changed.\n",
        name);
}

} // namespace qz
