#pragma once

#include <cstddef>

// The root of a whole Windows path, in the programs' UTF-8 names and in the
// system's UTF-16 ones alike.

namespace qz::windows {

template <class Char> bool is_separator(Char c)
{
    return c == Char('\\') || c == Char('/');
}

// How much of a whole path is its root: "C:", or "\\server\share".
template <class Char> std::size_t root_length(const Char* path)
{
    if (path[0] != Char('\0') && path[1] == Char(':'))
        return 2;
    if (!is_separator(path[0]) || !is_separator(path[1]))
        return 0;
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {
        if (part == 1 && path[end] != Char('\0'))
            ++end; // the separator between server and share
        while (path[end] != Char('\0') && !is_separator(path[end]))
            ++end;
    }
    return end;
}

} // namespace qz::windows
