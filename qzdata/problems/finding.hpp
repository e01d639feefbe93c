#pragma once

#include "qzdata/platform/platform.hpp"

#include <cstddef>
#include <cstdint>

// What the checks and the passes find: a problem of the one table
// (problems.def) with the fields its words name, and the error where the
// system said something. Every layer above the platform returns findings;
// none of them writes a sentence. Only the drivers and qzcheck's report turn
// a finding into words (finding_words.hpp), so that the words of a problem
// stand in one place and qzcheck reports the very problem a run acts on.

namespace qz {

enum class ProblemCode : std::uint16_t {
    none,
#define PROBLEM(code, channel, programs, words) code,
#include "qzdata/problems/problems.def"
#undef PROBLEM
};

// What became of the files, where a problem's words leave it to the finding.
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
};
inline constexpr int FIELD_COUNT = static_cast<int>(Field::present) + 1;

// Which line of a booth a problem names ({part}), as the table words it.
enum class BoothPart : std::uint8_t {
#define PART(code, words) code,
#include "qzdata/problems/problems.def"
#undef PART
};

// The texts a problem's words may name: names of files and accounts, and the
// program the words are for.
enum class TextField : std::uint8_t { file, other, owner, group, user, program };
inline constexpr int TEXT_FIELD_COUNT = static_cast<int>(TextField::program) + 1;

class Finding {
public:
    static constexpr std::size_t TEXT_CAPACITY = NAME_CAPACITY;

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

    std::int64_t number(Field field) const { return numbers_[static_cast<int>(field)]; }
    const char* text(TextField field) const { return texts_[static_cast<int>(field)]; }
    const Error& error() const { return error_; }
    Aftermath aftermath() const { return aftermath_; }
    BoothPart part() const { return part_; }

private:
    ProblemCode code_ = ProblemCode::none;
    Aftermath aftermath_ = Aftermath::none;
    BoothPart part_ = BoothPart{};
    Error error_;
    std::int64_t numbers_[FIELD_COUNT] = {};
    char texts_[TEXT_FIELD_COUNT][TEXT_CAPACITY] = {};
};

} // namespace qz
