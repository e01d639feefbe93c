#pragma once

#include "qzdata/platform.hpp"
#include "qzdata/replace_file.hpp"

#include <cstddef>
#include <cstdint>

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
// The new contents of BOOTH.QZ are written here before they replace it.
inline constexpr const char BOOTH_TEMPORARY_NAME[] = "BOOTH-QZ.TMP";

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

// The booth file, open for reading under the reading rules above.
class BoothFileReader {
public:
    static constexpr int BUFFER_SIZE = 512;

    explicit BoothFileReader(const File& file) : file_(file) {}

    // The next byte of content (CRs dropped), or -1 at the end of the file,
    // which a Ctrl-Z also marks. Throws Failure when a read fails.
    int next_byte();

    // True when no content is left; consumes nothing but dropped CRs.
    bool at_end();

private:
    const File& file_;
    unsigned char buffer_[BUFFER_SIZE] = {};
    int used_ = 0;
    int filled_ = 0;
    bool ended_ = false;
};

// Reads one line into `buffer`: at most `limit` - 1 characters and a zero
// byte; the rest of the line is dropped. At the end of the file, and on
// every later call, it yields an empty text.
char* fetch_line(char* buffer, std::int16_t limit, BoothFileReader& file);

// The value of a number line: decimal digits after optional blanks and one
// optional sign, built modulo 2^32; 0 without a digit.
std::int32_t parse_number_line(const char* line);

// BOOTH.QZ as a run loaded it: the directory that holds it (where a
// symbolic link led) and its name there, resolved once at the load, and the
// identity of the file that was read. The save replaces exactly that file,
// or nothing.
struct LoadedBoothFile {
    Directory directory;
    char name[NAME_CAPACITY] = {};
    FileIdentity identity;
    FileReplacement replacement; // begun by check_booth_file_replaceable
};

// Fills `table` from BOOTH.QZ. When the file cannot be opened, throws a
// Failure for the direct console carrying `open_failure_message`. A read
// error, a file that ends before the last line its counts announce, a booth
// or choice count outside 0 to 20, a count line that is there but holds no
// number, or (for root) a link that another user could have aimed, throws a
// Failure for standard error; the table then holds nothing beyond its bounds.
void load_booths(BoothTable& table, const char* open_failure_message, LoadedBoothFile& loaded);
void load_booths(BoothTable& table, const char* open_failure_message);

// Throws the Failure for standard error that says no file was changed when
// the loaded BOOTH.QZ, or its directory, is protected against replacement:
// the file is read-only, or either is immutable or append-only. Only reads.
void check_booth_file_not_protected(const LoadedBoothFile& loaded);

// Finds out, before anything else is changed, that the loaded BOOTH.QZ can
// be replaced (check_booth_file_not_protected first): it is not read-only, immutable or
// append-only, it is still the file that was loaded, and its temporary file can be made beside it
// with room for the widest contents that `table` can be written as. The temporary file is kept for
// the save. Throws a Failure for standard error that says no file was changed.
void check_booth_file_replaceable(const BoothTable& table, LoadedBoothFile& loaded);

// Writes `table` to the loaded BOOTH.QZ in normal form, replacing the file
// durably. Throws a Failure for standard error when that cannot be done;
// BOOTH.QZ is then exactly as it was.
void save_booths(const BoothTable& table, LoadedBoothFile& loaded);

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

} // namespace qz
