#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Signed little-endian numbers in byte strings, as USER.QZ holds them,
// written from the file format and not with the code under test. A read or
// write past the end of the bytes throws std::out_of_range.

std::string le16(std::int16_t value);
std::string le32(std::int32_t value);

// The number whose bytes start at `at`.
std::int16_t le16_at(const std::string& bytes, std::size_t at);
std::int32_t le32_at(const std::string& bytes, std::size_t at);

// Writes `value` over the two bytes at `at`.
void put_le16(std::string& bytes, std::size_t at, std::int16_t value);
