// Arbitrary bytes as BOOTH.QZ, resolved and loaded as votefix loads it:
// loading either stops with a finding and changes nothing, or gives a table
// within its ranges, whose save is in normal form, holds the booths as the
// test data helpers write them, and loads back to the same table.

#include "fixtures.hpp"
#include "fuzz_support.hpp"

#include "qzdata/files/file_rules.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/problems/problem_table.hpp"

#include <cstring>

namespace {

qz::BoothTable loaded;
qz::BoothTable reloaded;

// The saved file follows the writing rules: every line ends in CR LF, no
// other CR or LF, no zero byte and no Ctrl-Z, and one line per field.
void check_normal_form(const std::string& saved, const qz::BoothTable& table)
{
    std::size_t lines = 1;
    for (int b = 0; b < table.booth_count; ++b)
        lines += 8 + 2 * static_cast<std::size_t>(table.booths[b].choice_count);

    std::size_t line_ends = 0;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        char c = saved[i];
        FUZZ_CHECK(c != '\0' && c != '\x1a', "byte " + std::to_string(i) + " of the saved file");
        if (c == '\r') {
            FUZZ_CHECK(i + 1 < saved.size() && saved[i + 1] == '\n',
                       "CR without LF at byte " + std::to_string(i));
        } else if (c == '\n') {
            FUZZ_CHECK(i > 0 && saved[i - 1] == '\r', "LF without CR at byte " + std::to_string(i));
            ++line_ends;
        }
    }
    FUZZ_CHECK(saved.size() >= 2 && saved.compare(saved.size() - 2, 2, "\r\n") == 0,
               "the saved file does not end with CR LF");
    FUZZ_CHECK(line_ends == lines,
               std::to_string(line_ends) + " lines saved, " + std::to_string(lines) + " expected");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qz_fuzz::begin_input();
    const std::string original(reinterpret_cast<const char*>(data), size);
    qz_fuzz::write_file(qz::BOOTH_FILE_NAME, original);

    const qz::Directory& directory = qz_fuzz::data_directory();
    std::memset(&loaded, 0, sizeof loaded);
    qz::LoadedBoothFile file;
    qz::resolve_booth_file(directory, file, qz::ProblemCode::booth_file_unopenable);
    if (const qz::Finding refusal = qz::load_booth_table(loaded, file)) {
        // A file that exists is refused for its contents (a count out of
        // range, a count line with no number, cut short), on standard error.
        FUZZ_CHECK(qz::problem_row(refusal.code()).channel == qz::Channel::standard_error,
                   qz_fuzz::words_of(refusal));
        qz_fuzz::check_table_in_range(loaded);
        FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == original,
                   "a failed load changed BOOTH.QZ");
        return 0;
    }
    qz_fuzz::check_table_in_range(loaded);

    if (const qz::Finding failed = qz::save_booths(loaded, file))
        qz_fuzz::fail(__FILE__, __LINE__, "save_booths", qz_fuzz::words_of(failed));
    FUZZ_CHECK(!qz_fuzz::file_exists(qz::BOOTH_TEMPORARY_NAME), "the temporary file remained");
    const std::string saved = qz_fuzz::read_file(qz::BOOTH_FILE_NAME);
    check_normal_form(saved, loaded);
    FUZZ_CHECK(saved == booth_file(qz_fuzz::booths_of(loaded)),
               "the saved file is not the loaded booths in normal form");

    std::memset(&reloaded, 0, sizeof reloaded);
    {
        // As votefix: the checks before anything changes, then the save.
        qz::LoadedBoothFile again;
        qz::resolve_booth_file(directory, again, qz::ProblemCode::booth_file_unopenable);
        qz::Finding failed = qz::load_booth_table(reloaded, again);
        if (!failed)
            failed = qz::prepare_booth_save(reloaded, again);
        if (!failed)
            failed = qz::save_booths(reloaded, again);
        if (failed)
            qz_fuzz::fail(__FILE__, __LINE__, "reload of the saved file",
                          qz_fuzz::words_of(failed));
    }
    std::string difference = qz_fuzz::first_difference(loaded, reloaded, true);
    FUZZ_CHECK(difference.empty(), "the saved table reloads differently: " + difference);
    FUZZ_CHECK(qz_fuzz::read_file(qz::BOOTH_FILE_NAME) == saved,
               "a file in normal form changed on a second load and save");
    return 0;
}
