#pragma once

#include "qzdata/formats/booth_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// What the fuzz targets share: a scratch directory that is the current
// directory while an input runs (the programs find their data files there),
// whole-file reads and writes, and checks of a loaded BoothTable.

namespace qz_fuzz {

// Ends the run with a message; libFuzzer saves the input that got here.
[[noreturn]] void fail(const char* file, int line, const char* condition,
                       const std::string& detail);

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::qz_fuzz::fail(__FILE__, __LINE__, #condition, (detail));                             \
    } while (false)

// Called by LLVMFuzzerInitialize, which this file defines for every
// target: the scratch directory becomes the current
// directory, so the corpus, dictionary and artifact paths on the command
// line are made absolute first, and crash files go to the directory the
// fuzzer was started in unless -artifact_prefix says otherwise.
void prepare_arguments(int* argc, char*** argv);

// Called first for every input: on the first call makes the process's
// scratch directory (under TMPDIR) and enters it, and sends the library's
// standard output nowhere; on every call empties the directory.
void begin_input();

void write_file(const char* name, const std::string& bytes);
std::string read_file(const char* name); // the run fails when the file is missing
bool file_exists(const char* name);

// An OutputChannel sink that writes to the descriptor `descriptor` points to.
void write_to_descriptor(void* descriptor, const char* bytes, std::size_t count);

// An input that holds two files: the first two bytes give the length of the
// first file (little-endian, cut to what follows), the rest is the second.
struct TwoFiles {
    std::string first;
    std::string second;
};
TwoFiles split_input(const std::uint8_t* data, std::size_t size);

// Signed little-endian numbers at `offset` of a byte string.
std::int16_t get_16(const std::string& bytes, std::size_t offset);
std::int32_t get_32(const std::string& bytes, std::size_t offset);
void put_16(std::string& bytes, std::size_t offset, std::int16_t value);

// The user count of a user file: a file shorter than its header has none.
int user_count_of(const std::string& user_file);

// Whether a user file holds its header and every announced record of
// `record_size` bytes; an empty file counts as a file of no users.
bool holds_records(const std::string& user_file, std::size_t record_size);

// Fails the run unless the counts lie within the table and every text in use
// ends with a zero byte inside its field.
void check_table_in_range(const qz::BoothTable& table);

// The first difference between the booths in use of two tables, or an empty
// string. Tallies are compared only when `with_tallies` is set.
std::string first_difference(const qz::BoothTable& a, const qz::BoothTable& b, bool with_tallies);

} // namespace qz_fuzz
