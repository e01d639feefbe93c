#pragma once

#include <string_view>

// The texts of the data files (a user's name, a booth's texts) are bytes of
// the voting system's DOS code page, 437, as its text-mode screen shows
// them: ASCII below 0x80; above, letters with accents, Greek letters,
// symbols, and the lines and blocks of box drawing.

namespace qz {

// The character that `byte` stands for, in UTF-8: below 0x80 the byte
// itself (a control byte too), from 0x80 on one to three bytes.
std::string_view code_page_character(unsigned char byte);

} // namespace qz
