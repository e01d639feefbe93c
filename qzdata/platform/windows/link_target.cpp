#include "link_target.hpp"

#include "path_root.hpp"

#include <cstdint>
#include <cwchar>

namespace qz::windows {

namespace {

// The reparse data, little-endian: the tag (4 bytes), the length of what
// follows the header (2), 2 reserved; then, for both links, the offset and
// the length in bytes of the substitute name and of the print name (2 each),
// for a symbolic link its flags (4), and the names, which the offsets count
// from.
constexpr std::size_t HEADER_SIZE = 8;
constexpr std::size_t SYMBOLIC_LINK_NAMES = HEADER_SIZE + 12;
constexpr std::size_t JUNCTION_NAMES = HEADER_SIZE + 8;
constexpr std::uint32_t RELATIVE_FLAG = 1;

std::uint32_t get_16(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t get_32(const unsigned char* bytes)
{
    return get_16(bytes) | get_16(bytes + 2) << 16;
}

bool starts_with(const wchar_t* text, std::size_t length, const wchar_t* prefix)
{
    const std::size_t prefix_length = std::wcslen(prefix);
    return length >= prefix_length && std::wcsncmp(text, prefix, prefix_length) == 0;
}

// Builds the target piece by piece; it stays empty once a piece does not fit.
class Target {
public:
    Target(wchar_t* text, std::size_t capacity) : text_(text), capacity_(capacity)
    {
        if (capacity_ > 0)
            text_[0] = L'\0';
    }

    void add(const wchar_t* piece, std::size_t length, bool slashes)
    {
        if (!fits_ || capacity_ - used_ <= length) {
            fits_ = false;
            if (capacity_ > 0)
                text_[0] = L'\0';
            return;
        }
        for (std::size_t i = 0; i < length; ++i)
            text_[used_++] = slashes && piece[i] == L'\\' ? L'/' : piece[i];
        text_[used_] = L'\0';
    }

private:
    wchar_t* text_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool fits_ = true;
};

} // namespace

void link_target(const unsigned char* data, std::size_t size, const wchar_t* link_path,
                 wchar_t* target, std::size_t capacity)
{
    Target built(target, capacity);
    if (size < HEADER_SIZE)
        return;
    const std::uint32_t tag = get_32(data);
    const bool symbolic = tag == SYMBOLIC_LINK_TAG;
    if (!symbolic && tag != JUNCTION_TAG)
        return;
    const std::size_t names = symbolic ? SYMBOLIC_LINK_NAMES : JUNCTION_NAMES;
    if (size < names)
        return;
    const std::size_t offset = get_16(data + HEADER_SIZE);
    const std::size_t bytes = get_16(data + HEADER_SIZE + 2);
    const bool relative = symbolic && (get_32(data + HEADER_SIZE + 8) & RELATIVE_FLAG) != 0;
    if (bytes == 0 || bytes % 2 != 0 || names + offset + bytes > size)
        return;

    // The name's code units, copied out of the data, which need not be aligned.
    wchar_t name[8 * 1024];
    const std::size_t length = bytes / 2;
    if (length >= sizeof name / sizeof name[0])
        return;
    for (std::size_t i = 0; i < length; ++i)
        name[i] = static_cast<wchar_t>(get_16(data + names + offset + 2 * i));
    name[length] = L'\0';

    if (relative) {
        if (is_separator(name[0]) && !is_separator(name[1]))
            built.add(link_path, root_length(link_path), true);
        built.add(name, length, true);
        return;
    }
    // A whole path, in the form the system's object names take.
    if (starts_with(name, length, L"\\??\\UNC\\")) {
        built.add(L"//", 2, false);
        built.add(name + 8, length - 8, true);
    } else if (starts_with(name, length, L"\\??\\") && length >= 6 && name[5] == L':') {
        built.add(name + 4, length - 4, true);
    } else if (starts_with(name, length, L"\\??\\")) {
        built.add(L"\\\\?\\", 4, false);
        built.add(name + 4, length - 4, false);
    }
}

} // namespace qz::windows
