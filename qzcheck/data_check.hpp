#pragma once

#include "check_report.hpp"

namespace qz::check {

// Fills `report` from the data files of the current directory, found as
// votefix and userconv find them, under their rules. Every file is opened
// for reading only and nothing is written anywhere; nothing throws. Memory
// is the same for any number of users: the records pass through one fixed
// buffer.
void check_data_files(CheckReport& report);

} // namespace qz::check
