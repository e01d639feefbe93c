// votefix run as a whole, in scratch directories, with and without a terminal.

#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

namespace {

TEST(VotefixRun, MissingBoothFileGoesToTheConsoleNotToRedirectedOutput)
{
    ScratchDir dir;
    dir.write("USER.QZ", user_file({{"Ann", {}, votes({0})}}));

    RunResult on_terminal = run_votefix(dir.path());
    EXPECT_EQ(on_terminal.status, 1);
    EXPECT_EQ(on_terminal.terminal, "Unable to open booth data file.\n\r");
    EXPECT_EQ(on_terminal.out, "");
    EXPECT_EQ(on_terminal.err, "");

    RunOptions detached;
    detached.no_terminal = true;
    RunResult without_terminal = run_votefix(dir.path(), detached);
    EXPECT_EQ(without_terminal.status, 1);
    EXPECT_EQ(without_terminal.err, "Unable to open booth data file.\n\r");
    EXPECT_EQ(without_terminal.out, "");
    EXPECT_EQ(dir.read("USER.QZ"), user_file({{"Ann", {}, votes({0})}}));
}

TEST(VotefixRun, WholeRunOutputByteForByte)
{
    ScratchDir dir;
    BoothSpec first = simple_booth(7, 3);
    BoothSpec second = simple_booth(9, 2);
    first.tallies = {5, 5, 5};
    dir.write("BOOTH.QZ", booth_file({first, second}));
    dir.write("USER.QZ", user_file({{"Ann", {}, votes({1, -1})}, {"Bob", {}, votes({1, 0})}}));

    RunResult run = run_votefix(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    std::string tidy = "Tidying up user file... [ ]\b";
    for (int u = 0; u < 2; ++u)
        for (int s = 0; s < 20; ++s)
            tidy += std::string("\b") + "|/-\\"[(u + s) % 4];
    tidy += "\bX\r\n";
    std::string expected = tidy + "Clearing votes... [ ]\b\b|\b|\b|\b/\b/\bX\r\n"
                                  "Recalculating votes... [ ]\b\b|\b/\b/\b-\bX\r\nFinished.";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");

    first.tallies = {0, 2, 0};
    second.tallies = {1, 0};
    EXPECT_EQ(dir.read("BOOTH.QZ"), booth_file({first, second}));
}

} // namespace
