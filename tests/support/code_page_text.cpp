/*
 * Turns code page bytes into UTF-8 and back through one table, in which position i stands for byte
 * 0x80 + i. The table is split into characters on first use and then shared by both directions,
 * which pass bytes below 0x80 through unchanged, zero bytes and line ends included.
 */
#include "code_page_text.hpp"

#include <cstddef>
#include <vector>

namespace {

// 0x80 to 0xFF as the screen draws them; the last one is a no-break space.
const char UPPER_HALF[] = "ÇüéâäàåçêëèïîìÄÅ"
                          "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
                          "áíóúñÑªº¿⌐¬½¼¡«»"
                          "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
                          "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
                          "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                          "αßΓπΣσµτΦΘΩδ∞φε∩"
                          "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// The characters of the upper half, one string each.
const std::vector<std::string>& upper_half()
{
    static const std::vector<std::string> characters = [] {
        std::vector<std::string> split;
        for (const char* at = UPPER_HALF; *at != '\0';) {
            // A character is its first byte plus the continuation bytes (10xxxxxx) behind it: ₧
            // takes three bytes. The closing zero is no continuation byte, so the scan stops
            // there.
            std::size_t length = 1;
            while ((static_cast<unsigned char>(at[length]) & 0xC0) == 0x80)
                ++length;
            split.emplace_back(at, length);
            at += length;
        }
        return split;
    }();
    return characters;
}

} // namespace

std::string code_page_to_utf8(const std::string& bytes)
{
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // 0xE1 gives index 0x61, that is 97, the ß.
        text += byte < 0x80 ? std::string(1, c) : upper_half().at(byte - 0x80u);
    }
    return text;
}

std::string utf8_to_code_page(const std::string& text)
{
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            bytes += text[at++];
            continue;
        }
        // The size test keeps a character cut off at the end within the text; it matches no table
        // entry and becomes one '?'.
        std::size_t length = 1;
        while (at + length < text.size() &&
               (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
            ++length;
        const std::string character = text.substr(at, length);
        char byte = '?';
        for (std::size_t i = 0; i < upper_half().size(); ++i)
            if (upper_half()[i] == character)
                byte = static_cast<char>(0x80 + i);
        bytes += byte;
        at += length;
    }
    return bytes;
}
