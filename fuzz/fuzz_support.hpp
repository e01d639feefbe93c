#pragma once

#include "fixtures.hpp"

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/formats/user_file_release.hpp"
#include "qzdata/platform/platform.hpp"
#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the fuzz targets share: a scratch directory that is the current
// directory while an input runs and the data directory of every run, whole-file
// reads and writes, and checks of a loaded BoothTable. What the files must hold
// after a run comes from the test data helpers (qz_test_data), which know the
// file formats without the code under test.

namespace qz_fuzz {

// Ends the run with a message; libFuzzer saves the input that got here.
[[noreturn]] void fail(const char* file, int line, const char* condition,
                       const std::string& detail);

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::qz_fuzz::fail(__FILE__, __LINE__, #condition, (detail));                             \
    } while (false)

// The words of a finding, for a failed check's message.
std::string words_of(const qz::Finding& found);

// Called by LLVMFuzzerInitialize, which this file defines for every
// target: the scratch directory becomes the current
// directory, so the corpus, dictionary and artifact paths on the command
// line are made absolute first, and crash files go to the directory the
// fuzzer was started in unless -artifact_prefix says otherwise.
void prepare_arguments(int* argc, char*** argv);

// Called first for every input: on the first call makes the process's
// scratch directory, enters it and opens it as the data directory, and sends
// the library's standard output nowhere; on every call empties the directory.
// The scratch directory lies on a file system in memory where there is one:
// under TMPDIR when that is in memory, else under /dev/shm when that is, else
// under TMPDIR or the system's temporary directory.
void begin_input();

// The scratch directory, opened as a program opens its data directory.
const qz::Directory& data_directory();

void write_file(const char* name, const std::string& bytes);
std::string read_file(const char* name); // the run fails when the file is missing
bool file_exists(const char* name);

// An input that holds two files: the first two bytes give the length of the
// first file (little-endian, cut to what follows), the rest is the second.
struct TwoFiles {
    std::string first;
    std::string second;
};
TwoFiles split_input(const std::uint8_t* data, std::size_t size);

// What the records of a user file's bytes read as, weighed as the checks
// weigh them (the first bytes of the counted records), for a target to tell
// the refusal of a file whose records read as the other release from one
// that nothing explains.
qz::Release records_release(const std::string& users);

// Fails the run unless the counts lie within the table and every text in use
// ends with a zero byte inside its field.
void check_table_in_range(const qz::BoothTable& table);

// The first difference between the booths in use of two tables, or an empty
// string. Tallies are compared only when `with_tallies` is set.
std::string first_difference(const qz::BoothTable& a, const qz::BoothTable& b, bool with_tallies);

// The booths in use of a table, for the expected files; its texts up to
// their first zero byte.
std::vector<BoothSpec> booths_of(const qz::BoothTable& table);

// The choice count of each booth in use.
std::vector<int> choice_counts(const qz::BoothTable& table);

// A sink of the library's writers (progress, reports, the normal form) that
// appends to the std::string that `text` points to.
void append_to(void* text, const char* bytes, std::size_t count);

} // namespace qz_fuzz
