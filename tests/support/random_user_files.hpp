#pragma once

#include "fixtures.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Healthy user files of either release drawn at random, as the voting
// program may leave them, for the checks that tell the releases apart: names
// of letters or of any printable byte, with and without their zero byte and
// with bytes of an older name behind it; user information of zeros, small
// numbers or any bytes; few or many votes, in and out of their booth's
// choices and a few of any value; release 1.3 booth ids of the booths in
// BOOTH.QZ (some of them small numbers), of older booths or zero; and bytes
// behind the last record or none. The same seed draws the same files.

struct RandomUserFile {
    std::vector<BoothSpec> booths;
    std::string bytes; // the whole USER.QZ
    int records = 0;
    std::size_t rest = 0; // bytes behind the last record
};

// A file of 1 to `most_records` records in the release 1.3 layout when
// `old_layout`, else in release 1.4, with a rest behind them when
// `with_rest`: for release 1.4 never exactly 80 bytes a record (a file of the
// size of release 1.3 records), for release 1.3 shorter than one more record.
RandomUserFile random_user_file(std::mt19937& random, bool old_layout, bool with_rest,
                                int most_records = 2000);
