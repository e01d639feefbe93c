#pragma once

#include "qzdata/problems/finding.hpp"
#include "qzdata/problems/problem_table.hpp"

#include <optional>

// The terminal and output: what the operator is told. A Failure is a
// message that ends the run with exit status 1; library code throws it (or
// returns it as a check's verdict), and only a program's driver writes it,
// so every operation can be tested in-process.

namespace qz {

class Failure {
public:
    // Room for the longest message: one line for each of 20 booths, then
    // what the operator can do.
    static constexpr int TEXT_SIZE = 4096;

    Failure() : Failure(Channel::standard_error, "") {}
    Failure(Channel channel, const char* text);
    [[gnu::format(printf, 1, 2)]] static Failure on_standard_error(const char* format, ...);
    // The words of a finding, on its problem's channel.
    static Failure of(const Finding& finding);

    Channel channel() const { return channel_; }
    const char* text() const { return text_; }

    // The text of `more` after this one's, on this one's channel: a message
    // of several lines.
    void append(const Failure& more);

private:
    Channel channel_;
    char text_[TEXT_SIZE];
};

// A check's answer: go (empty), or the refusal that stops the run.
using Verdict = std::optional<Failure>;

} // namespace qz
