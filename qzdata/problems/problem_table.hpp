#pragma once

#include "qzdata/problems/finding.hpp"

#include <cstddef>
#include <cstdint>

// The rows of the one table of problems (problems.def), and the words of a
// finding: for the drivers, which write a finding on its channel, and for
// qzcheck's report. No check calls these; a check returns its finding.

namespace qz {

enum class Channel : std::uint8_t {
    standard_output,
    standard_error,
    console, // straight onto the screen, never captured by redirection
};

// The programs that can write a problem.
inline constexpr unsigned VOTEFIX = 1;
inline constexpr unsigned USERCONV = 2;
inline constexpr unsigned QZCHECK = 4;

struct ProblemRow {
    ProblemCode code;
    const char* name; // the stable code, as qzcheck's JSON gives it
    Channel channel;
    unsigned programs;
    const char* words;
};

const ProblemRow& problem_row(ProblemCode code);

// Every row, in the order of the table (for the tests that hold the manual
// pages against it).
const ProblemRow* problem_rows(std::size_t& count);

// The finding's words with its fields filled in, ended by a zero byte; at
// most `capacity` - 1 bytes of them. Returns the length of the whole text.
std::size_t finding_words(const Finding& finding, char* out, std::size_t capacity);

// Each field that the finding's words name, in the order they name them
// (once each): for a report that gives the fields beside the words.
struct FindingField {
    const char* name;
    bool is_number;
    std::int64_t number;
    const char* text; // a text field, the reason or the aftermath
    bool capital;     // the words begin a sentence with it
};
using FindingFieldVisit = void (*)(void* context, const FindingField& field);
void for_each_field(const Finding& finding, FindingFieldVisit visit, void* context);

} // namespace qz
