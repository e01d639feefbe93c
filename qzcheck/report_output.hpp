#pragma once

#include "check_report.hpp"

#include <cstddef>

// The report as the operator reads it and as a script reads it. Both are
// plain text with LF line ends, the same bytes for the same files, so two
// runs can be compared with diff.

namespace qz::check {

using ReportSink = void (*)(void* context, const char* bytes, std::size_t count);

struct ReportOptions {
    // The votes, record by record, that votefix would reset or userconv
    // would drop.
    bool users = false;
};

// Bytes from a data file, shown in ASCII: printable characters as they are,
// a backslash as \\, CR, LF and TAB as \r, \n and \t, any other byte as \xHH.
// Writes at most `capacity` - 1 characters and a zero byte, never part of
// one byte's form; returns the number of bytes of `bytes` shown.
std::size_t escape_bytes(const char* bytes, std::size_t count, char* out, std::size_t capacity);

// The report of `report`'s facts for a person: at most 80 columns a line;
// with options.users, the votes of `votes` listed last. Refused when the
// records could not be read again for that list.
Verdict write_text_report(const CheckReport& report, const ChangedVotes& votes,
                          const ReportOptions& options, ReportSink sink, void* context);

// The same facts as one JSON document (see qzcheck(1) for its fields).
Verdict write_json_report(const CheckReport& report, const ChangedVotes& votes,
                          const ReportOptions& options, ReportSink sink, void* context);

} // namespace qz::check
