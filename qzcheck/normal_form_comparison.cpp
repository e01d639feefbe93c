#include "normal_form_comparison.hpp"

#include <cstring>

namespace qz::check {

// No line of the normal form is longer than the start of a line that is
// kept: a 70-character text and its CR LF.
static_assert(LINE_BUFFER - 1 + 2 <= EXCERPT_SIZE);

void NormalFormComparison::bytes_read(const unsigned char* bytes, std::size_t count)
{
    facts_.size += count;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (!in_line_) {
            in_line_ = true;
            line_.length = 0;
        }
        if (line_.length < EXCERPT_SIZE)
            line_.start[line_.length] = static_cast<char>(byte);
        ++line_.length;
        if (byte == '\n')
            line_ended();
    }
}

void NormalFormComparison::table_loaded(const BoothTable& table)
{
    normal_form_size_ = 0;
    write_normal_form(
        table,
        [](void* context, const char* bytes, std::size_t count) {
            auto& comparison = *static_cast<NormalFormComparison*>(context);
            const std::size_t room = sizeof comparison.normal_form_ - comparison.normal_form_size_;
            const std::size_t part = count < room ? count : room;
            std::memcpy(comparison.normal_form_ + comparison.normal_form_size_, bytes, part);
            comparison.normal_form_size_ += part;
        },
        this);
    table_known_ = true;
    saved_start_ = 0;
    next_saved_line();
    for (std::size_t i = 0; i < kept_count_; ++i)
        compare(kept_[i]);
}

void NormalFormComparison::file_ended(const Error& error)
{
    if (error) {
        error_ = error;
        return;
    }
    // The last line without its LF, then the lines of the normal form that
    // the file lacks.
    if (in_line_)
        line_ended();
    if (!table_known_)
        return;
    while (saved_length_ > 0) {
        note_change(nullptr);
        saved_start_ += saved_length_;
        next_saved_line();
    }
    finished_ = kept_all_;
}

void NormalFormComparison::line_ended()
{
    in_line_ = false;
    ++facts_.lines;
    if (table_known_)
        compare(line_);
    else if (kept_count_ < MOST_KEPT_LINES)
        kept_[kept_count_++] = line_;
    else
        kept_all_ = false; // a load that reads this far fails
}

void NormalFormComparison::compare(const Line& line)
{
    // A line as long as its line of the normal form is kept whole.
    if (line.length == saved_length_ &&
        std::memcmp(line.start, normal_form_ + saved_start_, saved_length_) == 0)
        ++number_;
    else
        note_change(&line);
    saved_start_ += saved_length_;
    next_saved_line();
}

void NormalFormComparison::next_saved_line()
{
    saved_length_ = 0;
    if (saved_start_ >= normal_form_size_)
        return;
    const void* end =
        std::memchr(normal_form_ + saved_start_, '\n', normal_form_size_ - saved_start_);
    saved_length_ = end == nullptr ? normal_form_size_ - saved_start_
                                   : static_cast<std::size_t>(static_cast<const char*>(end) -
                                                              (normal_form_ + saved_start_)) +
                                         1;
}

// A line that a save changes, adds (`line` null: the file has none of this
// number) or drops (no line of the normal form).
void NormalFormComparison::note_change(const Line* line)
{
    ++number_;
    ++facts_.changed_lines;
    if (facts_.shown_lines == SHOWN_LINES)
        return;
    ChangedLine& changed = facts_.changed[facts_.shown_lines++];
    changed.number = number_;
    if (line != nullptr) {
        changed.file.present = true;
        changed.file.length = line->length;
        changed.file.shown =
            line->length < EXCERPT_SIZE ? static_cast<std::size_t>(line->length) : EXCERPT_SIZE;
        std::memcpy(changed.file.bytes, line->start, changed.file.shown);
    }
    if (saved_length_ > 0) {
        changed.saved.present = true;
        changed.saved.length = saved_length_;
        changed.saved.shown = saved_length_ < EXCERPT_SIZE ? saved_length_ : EXCERPT_SIZE;
        std::memcpy(changed.saved.bytes, normal_form_ + saved_start_, changed.saved.shown);
    }
}

} // namespace qz::check
