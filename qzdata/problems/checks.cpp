#include "qzdata/problems/checks.hpp"

namespace qz {

bool Checks::pass(const Finding& found)
{
    if (!found)
        return true;
    if (count_ < MAX_REFUSALS && !stopped())
        refusals_[count_++] = found;
    return false;
}

} // namespace qz
