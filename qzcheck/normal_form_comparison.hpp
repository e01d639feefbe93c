#pragma once

#include "check_report.hpp"

#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstddef>
#include <cstdint>

namespace qz::check {

// BOOTH.QZ line by line against its normal form, what a save of the table
// as loaded (same tallies) writes, as the load reads the file: each line of
// the file, up to and including its LF, against the line of the same
// number. The normal form is known only once the table is loaded, so the
// lines read before (the table's, and the rest of the reader's last block)
// are kept until then, each as its length and its first bytes: a line of
// the normal form is never longer than what is kept, so a longer line
// differs. Fills the size, the lines and the changed lines of `facts`.
class NormalFormComparison final : public BoothFileWatcher {
public:
    explicit NormalFormComparison(BoothFileFacts& facts) : facts_(facts) {}
    NormalFormComparison(const NormalFormComparison&) = delete;
    NormalFormComparison& operator=(const NormalFormComparison&) = delete;

    void bytes_read(const unsigned char* bytes, std::size_t count) override;
    void table_loaded(const BoothTable& table) override;
    void file_ended(const Error& error) override;

    // Every line compared, to the end of the file.
    bool finished() const { return finished_; }
    // The read that failed after the table, where one did.
    const Error& error() const { return error_; }

private:
    struct Line {
        std::uint64_t length; // of the whole line, its LF included
        char start[EXCERPT_SIZE];
    };
    // The lines read before the table is loaded: the table's, and those of
    // the rest of the reader's last block.
    static constexpr std::size_t MOST_KEPT_LINES =
        MOST_BOOTH_FILE_LINES + BoothFileReader::BUFFER_SIZE;

    void line_ended();
    void compare(const Line& line);
    void next_saved_line();
    void note_change(const Line* line);

    BoothFileFacts& facts_;
    Line line_{};
    bool in_line_ = false;
    Line kept_[MOST_KEPT_LINES];
    std::size_t kept_count_ = 0;
    bool kept_all_ = true;
    bool table_known_ = false;
    char normal_form_[LARGEST_BOOTH_FILE_SIZE];
    std::size_t normal_form_size_ = 0;
    // The line of the normal form that the next line of the file meets;
    // `saved_length_` 0: the save writes no line of this number.
    std::size_t saved_start_ = 0;
    std::size_t saved_length_ = 0;
    std::uint64_t number_ = 0;
    bool finished_ = false;
    Error error_;
};

} // namespace qz::check
