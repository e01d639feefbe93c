#pragma once

#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>

// The formats layer: the layouts of the data files, pure: bytes in (from
// a ByteSource, never a file of its own), records and findings out. It uses
// the problem table, and of the platform seam only what a read gives back.
//
// BOOTH.QZ, the voting program's list of booths: a text file of one field a
// line, shared byte for byte with the voting program.
//
// Reading: LF ends a line, every CR is dropped wherever it stands, Ctrl-Z
// ends the file, a zero byte ends a text. Writing: every line ends in CR LF
// and nothing follows the last one.

namespace qz {

inline constexpr int MAX_BOOTHS = 20;
inline constexpr int MAX_CHOICES = 20;
inline constexpr int LINE_BUFFER = 71; // a 70-character text and its terminator
inline constexpr int SHORT_TEXT_SIZE = 21;

inline constexpr const char BOOTH_FILE_NAME[] = "BOOTH.QZ";

struct Booth {
    std::int32_t id;
    char long_text[LINE_BUFFER];
    char short_text[SHORT_TEXT_SIZE];
    std::uint8_t spare[20]; // never read or written; not carried in the file
    char text_lines[3][LINE_BUFFER];
    std::int16_t choice_count;
    char choices[MAX_CHOICES][LINE_BUFFER];
    std::int16_t tallies[MAX_CHOICES];
    std::int16_t final_value;
};

struct BoothTable {
    std::int16_t booth_count;
    Booth booths[MAX_BOOTHS];
};

// Where a reader takes the bytes of a file from: up to `count` bytes at
// `offset`, fewer only at the end of the file.
class ByteSource {
public:
    virtual Transfer read_at(std::uint64_t offset, void* buffer, std::size_t count) = 0;

protected:
    ~ByteSource() = default;
};

// The booth file's bytes under the reading rules above.
class BoothFileReader {
public:
    static constexpr int BUFFER_SIZE = 512;

    explicit BoothFileReader(ByteSource& source) : source_(source) {}

    // The next byte of content (CRs dropped), or -1 at the end of the file,
    // which a Ctrl-Z also marks, and from a read that failed on (see
    // `failure`).
    int next_byte()
    {
        int byte = peek();
        if (byte == -1)
            return -1;
        ++used_;
        lines_ += byte == '\n' ? 1 : 0;
        open_line_ = byte != '\n';
        return byte;
    }

    // True when no content is left; consumes nothing but dropped CRs.
    bool at_end() { return peek() == -1; }

    // The lines read so far, counted from 1; a last line without a line end
    // counts once it has begun.
    int lines_read() const { return lines_ + (open_line_ ? 1 : 0); }

    // The read that failed, naming the line after which it did; none while
    // every read worked.
    const Finding& failure() const { return failure_; }

private:
    int peek();

    ByteSource& source_;
    std::uint64_t offset_ = 0;
    unsigned char buffer_[BUFFER_SIZE] = {};
    int used_ = 0;
    int filled_ = 0;
    bool ended_ = false;
    int lines_ = 0;
    bool open_line_ = false;
    Finding failure_;
};

// Reads one line into `buffer`: at most `limit` - 1 characters and a zero
// byte; the rest of the line is dropped. At the end of the file, and on
// every later call, it yields an empty text.
char* fetch_line(char* buffer, std::int16_t limit, BoothFileReader& file);

// The value of a number line: decimal digits after optional blanks and one
// optional sign, built modulo 2^32; 0 without a digit.
std::int32_t parse_number_line(const char* line);

// Reads the booth list from `reader` into `table`, under the reading rules
// and the format's limits. The problem, naming the line, when a read fails,
// when the file ends before the last line its counts announce, when a booth
// or choice count lies outside 0 to 20, or when a count line is there but
// holds no number; the table then holds nothing beyond its bounds.
Finding read_booth_table(BoothFileReader& reader, BoothTable& table);

// The most bytes that `table` can take in normal form, whatever its tallies.
std::uint64_t widest_booth_file_size(const BoothTable& table);

// `table` in normal form, as save_booths writes it, handed to `sink` in
// pieces of at most one line.
using BoothFileSink = void (*)(void* context, const char* bytes, std::size_t count);
void write_normal_form(const BoothTable& table, BoothFileSink sink, void* context);

// The most bytes that any table takes in normal form: 20 booths, each with
// the widest numbers, full texts and 20 choices.
inline constexpr std::size_t LARGEST_BOOTH_FILE_SIZE =
    4 + MAX_BOOTHS * ((11 + 2) + (SHORT_TEXT_SIZE - 1 + 2) + 4 * (LINE_BUFFER - 1 + 2) + 4 +
                      MAX_CHOICES * ((LINE_BUFFER - 1 + 2) + (6 + 2)) + (6 + 2));

// The most lines that any table takes in normal form: the count, and for
// each of 20 booths its identifier, two texts, three text lines and choice
// count, 20 choices, 20 tallies and its final value.
inline constexpr std::size_t MOST_BOOTH_FILE_LINES = 1 + MAX_BOOTHS * (7 + 2 * MAX_CHOICES + 1);

} // namespace qz
