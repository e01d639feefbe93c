#pragma once

#include "run_program.hpp"

#include <string>
#include <sys/types.h>

// Runs of the programs as another user than root, by setpriv: that user's
// id, one group as the real and effective group, and no supplementary
// groups. Only a test that runs as root can start one.

// The accounts of the tests, which need not exist: the voting program's
// account (and group), which owns the data directory and its files; an
// operator who runs the tools where root does not; a group that the
// voting account and the operator share, and one of the operator's own.
constexpr unsigned VOTING_ACCOUNT = 65534;
constexpr unsigned VOTING_GROUP = 65534;
constexpr unsigned OPERATOR = 1000;
constexpr unsigned BBS_GROUP = 2300;
constexpr unsigned OPERATORS_GROUP = 2301;

// Whether this test can run a program as another user.
bool can_run_as_others();

// Puts `options` under setpriv as `user` with the one group `group`; false,
// with a failure of the test, where the program would not run so.
bool run_as(RunOptions& options, unsigned user, unsigned group);

// How the programs name an account in their messages: by its name in the
// user or group database, or by its number where it has none.
std::string user_name(unsigned id);
std::string group_name(unsigned id);

// Gives `path` itself (not what a link leads to) to `owner` and `group`.
void give(const std::string& path, unsigned owner, unsigned group);

// Gives `path` the permission bits `mode`, then to `owner` and `group`.
void make_owned(const std::string& path, unsigned owner, unsigned group, mode_t mode);
