/*
 * Sets up accounts for tests by changing a run's options or a file's owner and mode, and turns ids
 * into names. can_run_as_others is the check to make before run_as, which fails the test in a
 * build without SETPRIV_PATH.
 */
#include "accounts.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

bool can_run_as_others()
{
#ifdef SETPRIV_PATH
    return ::geteuid() == 0;
#else
    return false;
#endif
}

bool run_as(RunOptions& options, unsigned user, unsigned group)
{
#ifdef SETPRIV_PATH
    options.prefix = {SETPRIV_PATH, "--reuid=" + std::to_string(user),
                      "--regid=" + std::to_string(group), "--clear-groups"};
    // The probe runs on a copy, so the caller's options gain the prefix but keep their own
    // arguments and terminal setting.
    RunOptions who = options;
    who.no_terminal = true;
    std::string ids;
    for (const char* question : {"-u", "-G"}) {
        who.args = {question};
        ids += run_program("id", "/", who).out;
    }
    // `id -G` lists every group, so a leftover supplementary group breaks the match: user 1000
    // with group 2301 must give "1000\n2301\n".
    const std::string expected = std::to_string(user) + "\n" + std::to_string(group) + "\n";
    EXPECT_EQ(ids, expected) << "setpriv does not run a program as that user alone";
    return ids == expected;
#else
    (void)options;
    (void)user;
    (void)group;
    ADD_FAILURE() << "setpriv is needed to run as another user than root";
    return false;
#endif
}

std::string user_name(unsigned id)
{
    char buffer[16 * 1024];
    passwd entry{};
    passwd* found = nullptr;
    // An id without an entry also returns 0, with `found` null; the name points into `buffer`, so
    // it is copied out on return.
    if (::getpwuid_r(id, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(id);
}

std::string group_name(unsigned id)
{
    char buffer[16 * 1024];
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(id, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(id);
}

void give(const std::string& path, unsigned owner, unsigned group)
{
    ASSERT_EQ(::lchown(path.c_str(), owner, group), 0) << path;
}

void make_owned(const std::string& path, unsigned owner, unsigned group, mode_t mode)
{
    // A failed chmod returns here, before the owner changes; unlike give, chmod follows a link.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    give(path, owner, group);
}
