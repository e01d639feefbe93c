#pragma once

#include "qzdata/problems/finding.hpp"

// Where the checks of a run go, in the order the run makes them. Every check
// comes before the run changes anything. A run that acts stops at its first
// refusal and returns it: it changes nothing after it. A run that only looks
// (qzcheck) notes every refusal and goes on with the checks that do not
// depend on the one refused, so that the first refusal it notes is the one
// the acting run stops at.

namespace qz {

class Checks {
public:
    enum class Mode { act, look };
    static constexpr int MAX_REFUSALS = 8;

    explicit Checks(Mode mode) : mode_(mode) {}

    bool acting() const { return mode_ == Mode::act; }

    // Whether the check passed: it found nothing. A refusal is noted with the
    // files as they were, since every check comes before any change.
    bool pass(const Finding& found);

    // Whether the sequence stops here: a run that acts stops at its first
    // refusal.
    bool stopped() const { return acting() && count_ > 0; }

    // The refusal that an acting run stops at, the first one noted; none
    // while every check passed.
    Finding first() const { return count_ > 0 ? refusals_[0] : Finding(); }

    int refusal_count() const { return count_; }
    const Finding& refusal(int index) const { return refusals_[index]; }

private:
    Mode mode_;
    int count_ = 0;
    Finding refusals_[MAX_REFUSALS];
};

} // namespace qz
