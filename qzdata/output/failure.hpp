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

// Where the checks of a run go. A run that acts throws the first refusal: it
// changes nothing after it. A run that only looks (qzcheck) notes every
// refusal and goes on with the checks that do not depend on the one refused,
// so that the first refusal it notes is the one the acting run stops at.
class Checks {
public:
    enum class Mode { act, look };
    static constexpr int MAX_REFUSALS = 8;

    explicit Checks(Mode mode) : mode_(mode) {}

    bool acting() const { return mode_ == Mode::act; }

    // Whether the run goes on past this check: the verdict was go. A refusal
    // is thrown by a run that acts.
    bool pass(const Verdict& verdict);
    // The same for a finding, which a check's refusal words with the files
    // as they were.
    bool pass(const Finding& found);

    int refusal_count() const { return count_; }
    const Failure& refusal(int index) const { return refusals_[index]; }

private:
    Mode mode_;
    int count_ = 0;
    Failure refusals_[MAX_REFUSALS];
};

} // namespace qz
