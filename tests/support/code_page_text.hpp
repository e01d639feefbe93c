#pragma once

#include <string>

// The texts of the data files as a reader sees them: bytes of the voting
// system's DOS code page, 437, each the character its screen shows, here in
// UTF-8. The test data's own table, written apart from the programs' one.

// Each byte of `bytes` as its character: below 0x80 the byte itself.
std::string code_page_to_utf8(const std::string& bytes);

// The bytes of the code page that the characters of `text` stand for; a
// character that the code page lacks comes back as '?'.
std::string utf8_to_code_page(const std::string& text);
