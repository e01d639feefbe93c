#include "qzdata/data_file_name.hpp"

#include "qzdata/failure.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace qz {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_upper(*a) != ascii_upper(*b))
            return false;
    return *a == *b;
}

} // namespace

DataFileName find_data_file(const char* upper_name)
{
    DataFileName found{};
    std::snprintf(found.text, sizeof found.text, "%s", upper_name);

    struct stat status;
    if (::lstat(upper_name, &status) == 0)
        return found;

    DIR* directory = ::opendir(".");
    if (directory == nullptr)
        return found;
    int matches = 0;
    char match[DataFileName::CAPACITY] = {};
    while (const dirent* entry = ::readdir(directory)) {
        // A match has the length of the fixed name, so it fits.
        if (equal_ignoring_case(entry->d_name, upper_name)) {
            ++matches;
            std::memcpy(match, entry->d_name, std::strlen(upper_name) + 1);
        }
    }
    ::closedir(directory);
    // Two entries that differ only in case leave no way to tell which one
    // the voting program means; neither is taken.
    if (matches == 1)
        std::memcpy(found.text, match, sizeof match);
    return found;
}

bool is_link_refusal(int error) { return error == ELOOP || error == EMLINK; }

void refuse_link(const char* name, int error)
{
    if (error == EMLINK)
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
