#pragma once

#include "qzdata/platform/platform.hpp"

#include <cstddef>
#include <cstdint>

// The problems layer, the lowest above the platform: the one table of
// problems (problems.def) and what a check finds, a Finding, with the rows'
// words (problem_table.hpp) and the sequence of a run's checks (checks.hpp).
// It uses the platform seam alone, for the system's Error.
//
// A Finding is a problem of the table with the fields its words name, and
// the error where the system said something. Every layer above the platform
// returns findings; none of them writes a sentence. Only the drivers and
// qzcheck's report turn a finding into words, so that the words of a
// problem stand in one place and qzcheck reports the very problem a run acts
// on.

namespace qz {

enum class ProblemCode : std::uint16_t {
    none,
#define PROBLEM(code, channel, programs, words) code,
#include "qzdata/problems/problems.def"
#undef PROBLEM
};

// What has become of the files when a finding stops a run: the run's step
// that it stops gives it (step_runner.hpp), a check's refusal leaves them as
// they were.
enum class Aftermath : std::uint8_t {
#define AFTERMATH(code, words) code,
#include "qzdata/problems/problems.def"
#undef AFTERMATH
};

// The numbers a problem's words may name, each in braces ({line}).
enum class Field : std::uint8_t {
    line,
    booth,  // a booth's place in BOOTH.QZ, from 1
    booths, // how many the file announces
    id,     // a booth's identifier
    slot,
    from_slot,
    choice,
    choices,
    count,
    users,
    byte,
    bytes,
    needed,
    free,
    size,
    present,
    other_choice,
};
inline constexpr int FIELD_COUNT = static_cast<int>(Field::other_choice) + 1;

// Which line of a booth a problem names ({part}), as the table words it.
enum class BoothPart : std::uint8_t {
#define PART(code, words) code,
#include "qzdata/problems/problems.def"
#undef PART
};

// Why something could not be done where no system call said why ({reason}
// of a finding without an error).
enum class Reason : std::uint8_t {
#define REASON(code, words) code,
#include "qzdata/problems/problems.def"
#undef REASON
};

// The texts a problem's words may name: names of files and accounts, the
// program the words are for, and the names of attributes.
enum class TextField : std::uint8_t { file, other, owner, group, user, program, attributes };
inline constexpr int TEXT_FIELD_COUNT = static_cast<int>(TextField::attributes) + 1;

class [[nodiscard]] Finding {
public:
    static constexpr std::size_t TEXT_CAPACITY = NAME_CAPACITY;
    // Lines before the words, each a problem of its own with numbers alone:
    // the booth edits that a refusal names, one a booth.
    static constexpr int MAX_LINES = 20;

    Finding() = default;
    explicit Finding(ProblemCode code) : code_(code) {}

    // A problem was found.
    explicit operator bool() const { return code_ != ProblemCode::none; }
    ProblemCode code() const { return code_; }
    bool is(ProblemCode code) const { return code_ == code; }

    Finding& set(Field field, std::int64_t value);
    Finding& set(TextField field, const char* text);
    Finding& set(const Error& error);
    Finding& set(Aftermath aftermath);
    Finding& set(BoothPart part);
    Finding& set(Reason reason);
    // The same fields as a finding of `code`: for a check that learns what
    // stands in the way before it knows in whose words.
    Finding as(ProblemCode code) const;
    // Adds `line`'s code and numbers as the next line; past MAX_LINES, none.
    Finding& add_line(const Finding& line);

    std::int64_t number(Field field) const { return numbers_[static_cast<int>(field)]; }
    const char* text(TextField field) const { return texts_[static_cast<int>(field)]; }
    const Error& error() const { return error_; }
    Aftermath aftermath() const { return aftermath_; }
    BoothPart part() const { return part_; }
    Reason reason() const { return reason_; }
    int line_count() const { return line_count_; }
    // The line as a finding of its own.
    Finding line(int index) const;

    // The same problem with the same fields: what a report tells once.
    friend bool operator==(const Finding& a, const Finding& b);

private:
    struct Line {
        ProblemCode code;
        std::int32_t numbers[FIELD_COUNT];
    };

    ProblemCode code_ = ProblemCode::none;
    Aftermath aftermath_ = Aftermath::none;
    BoothPart part_ = BoothPart{};
    Reason reason_ = Reason::none;
    Error error_;
    std::int64_t numbers_[FIELD_COUNT] = {};
    char texts_[TEXT_FIELD_COUNT][TEXT_CAPACITY] = {};
    int line_count_ = 0;
    Line lines_[MAX_LINES] = {};
};

} // namespace qz
