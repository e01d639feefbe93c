/*
 * Builds the contents of the data files in memory during static initialization, so initializers in
 * other source files cannot count on them being ready.
 */
#include "sample_files.hpp"

#include "fixtures.hpp"

namespace sample {

const std::string BOOTHS = [] {
    BoothSpec first = simple_booth(7, 3), second = simple_booth(9, 2);
    first.tallies = {5, 5, 5};
    second.tallies = {4, 4};
    return booth_file({first, second});
}();

// Bob's 3 and 7 overshoot the highest choices, 2 and 1, at slots 0 and 1.
const std::string USERS =
    user_file({{"Ann", {1, 2, 3, 4}, votes({1, 0})}, {"Bob", {5, 6, 7, 8}, votes({3, 7, 2})}});

const std::string OLD_USERS = [] {
    OldUserSpec ann{"Ann", {1, 2, 3, 4}, {}, votes({1, 0})};
    ann.booth_ids[0] = 7;
    ann.booth_ids[1] = 9;
    OldUserSpec bob{"Bob", {5, 6, 7, 8}, {}, votes({2})};
    bob.booth_ids[0] = 7;
    return old_user_file({ann, bob});
}();

} // namespace sample
