#pragma once

#include "check_report.hpp"

#include <cstddef>

// The report as the operator reads it and as a script reads it. Both are
// plain text with LF line ends, the same bytes for the same files, so two
// runs can be compared with diff.

namespace qz::check {

using ReportSink = void (*)(void* context, const char* bytes, std::size_t count);

// How the text report shows the texts of the files: in ASCII alone, or, on
// a terminal that takes UTF-8, with the characters of the voting system's
// code page (code_page.hpp) as they are.
enum class Characters { ascii, utf8 };

struct ReportOptions {
    // The votes, record by record, that votefix would reset or userconv
    // would drop.
    bool users = false;
    Characters characters = Characters::ascii;
};

// Bytes from a data file as the text report shows them: printable ASCII as
// it is, a backslash as \\, a double quote as \", CR, LF and TAB as \r, \n
// and \t, every other byte below 0x20 and 0x7F as \xHH; a byte from 0x80 on
// as \xHH in ASCII, as its character in UTF-8. Writes at most `columns`
// characters, in at most `capacity` - 1 bytes and a zero byte, never part of
// one byte's form.
struct Shown {
    std::size_t bytes;   // of `bytes`
    std::size_t columns; // written
};
Shown show_bytes(const char* bytes, std::size_t count, Characters characters, std::size_t columns,
                 char* out, std::size_t capacity);

// The report of `report`'s facts for a person: at most 80 columns a line;
// with options.users, the votes of `votes` listed last. Refused when the
// records could not be read again for that list.
Finding write_text_report(const CheckReport& report, const ChangedVotes& votes,
                          const ReportOptions& options, ReportSink sink, void* context);

// The same facts as one JSON document (see qzcheck(1) for its fields).
Finding write_json_report(const CheckReport& report, const ChangedVotes& votes,
                          const ReportOptions& options, ReportSink sink, void* context);

} // namespace qz::check
