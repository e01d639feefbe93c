#include "qzdata/problems/checks.hpp"

namespace qz {

bool Checks::pass(const Finding& found)
{
    if (!found)
        return true;
    if (count_ < MAX_REFUSALS && !stopped()) {
        Finding& refusal = refusals_[count_++];
        refusal = found;
        // A check comes before the run changes anything.
        if (refusal.aftermath() == Aftermath::none)
            refusal.set(Aftermath::nothing_changed);
    }
    return false;
}

} // namespace qz
