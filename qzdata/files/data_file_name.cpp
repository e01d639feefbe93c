#include "qzdata/files/data_file_name.hpp"

#include <cstdio>
#include <cstring>

namespace qz {

namespace {

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

struct Matches {
    const char* upper_name;
    bool exact = false;
    int count = 0;
    char match[DataFileName::CAPACITY] = {};
};

void count_match(const char* entry, void* context)
{
    auto& matches = *static_cast<Matches*>(context);
    if (std::strcmp(entry, matches.upper_name) == 0)
        matches.exact = true;
    // A match has the length of the fixed name, so it fits.
    else if (equal_ignoring_case(entry, matches.upper_name)) {
        ++matches.count;
        std::memcpy(matches.match, entry, std::strlen(matches.upper_name) + 1);
    }
}

} // namespace

bool equal_ignoring_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_upper(*a) != ascii_upper(*b))
            return false;
    return *a == *b;
}

namespace {

// The name as find_data_file gives it; `exact` what describe said of the
// exact name where it was asked and found.
DataFileName find_name(const Directory& directory, const char* upper_name, DataFileLook& exact)
{
    DataFileName found{};
    std::snprintf(found.text, sizeof found.text, "%s", upper_name);
    // Where the system tells the case of names apart, the exact name is
    // simply looked up; elsewhere only the listing shows how an entry is
    // spelt. A directory that cannot be listed is asked for the upper-case
    // name only.
    if (!NAMES_IGNORE_CASE) {
        exact.error = describe(directory, upper_name, Follow::no, exact.info);
        exact.looked = true;
        if (!exact.error)
            return found;
    }
    Matches matches{upper_name};
    if (list_directory(directory, count_match, &matches))
        return found;
    // Two entries that differ only in case leave no way to tell which one
    // the voting program means; neither is taken.
    if (!matches.exact && matches.count == 1) {
        std::memcpy(found.text, matches.match, sizeof matches.match);
        exact.looked = false;
    }
    return found;
}

} // namespace

DataFileName find_data_file(const Directory& directory, const char* upper_name)
{
    DataFileLook exact;
    return find_name(directory, upper_name, exact);
}

DataFileLook look_up_data_file(const Directory& directory, const char* upper_name)
{
    DataFileLook look;
    look.name = find_name(directory, upper_name, look);
    // Described already where the exact name was the one asked.
    if (!look.looked)
        look.error = describe(directory, look.name.text, Follow::no, look.info);
    look.looked = true;
    return look;
}

} // namespace qz
