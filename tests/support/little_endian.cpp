/*
 * Converts between signed integers and little-endian bytes, going through unsigned types so that
 * shifts bring in no sign bits. For example, -2 becomes the bytes FE FF and reads back as -2.
 */
#include "little_endian.hpp"

std::string le16(std::int16_t value)
{
    auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

std::string le32(std::int32_t value)
{
    auto bits = static_cast<std::uint32_t>(value);
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

std::int16_t le16_at(const std::string& bytes, std::size_t at)
{
    // Without the step through unsigned char, a low byte such as FE could be negative and fill the
    // high byte with ones.
    auto low = static_cast<unsigned char>(bytes.at(at));
    auto high = static_cast<unsigned char>(bytes.at(at + 1));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

std::int32_t le32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Widening before the shift keeps the top byte, moved by 24 bits, out of the sign bit of an
    // int.
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i)))
                 << (8 * i);
    return static_cast<std::int32_t>(value);
}

void put_le16(std::string& bytes, std::size_t at, std::int16_t value)
{
    auto bits = static_cast<std::uint16_t>(value);
    bytes.at(at + 1) =
        static_cast<char>(bits >> 8); // the far byte first: nothing written past the end
    bytes.at(at) = static_cast<char>(bits & 0xFF);
}
