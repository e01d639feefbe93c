// userconv writes USER-QZ.TMP in whole 64 KiB blocks, the last one excepted:
// odd-sized writes at odd offsets made the conversion half as slow again.
// Records that straddle a block boundary must come out whole.

#include "fixtures.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

constexpr std::size_t BLOCK = 64 * 1024;

struct Write {
    std::size_t count;
    std::size_t offset;
};

// The positioned writes on USER-QZ.TMP, in order, from a trace made with -y
// (every descriptor shown with its file's name): pwrite64(fd, buffer,
// count, offset).
std::vector<Write> writes_to_temporary(const std::string& trace)
{
    std::vector<Write> writes;
    for (const TracedCall& call : traced_calls(trace))
        if (call.name == "pwrite64" && call.line.find("USER-QZ.TMP>") != std::string::npos)
            writes.push_back({call.number_argument(1), call.number_argument(0)});
    return writes;
}

TEST(UserconvOutputBlocks, WholeBlocksButTheLastAndEveryRecordIntact)
{
    REQUIRE_STRACE();

    // 0 users: the header alone. 771 users: 2 + 85 * 771 = 65537 bytes, one
    // block and one byte. 2000 users: two blocks and a part, records cut at
    // both boundaries.
    for (int users : {0, 771, 2000}) {
        SCOPED_TRACE(std::to_string(users) + " users");
        std::vector<OldUserSpec> old_users;
        std::vector<UserSpec> new_users;
        for (int u = 0; u < users; ++u) {
            std::string name = "Member number " + std::to_string(u);
            std::array<std::uint8_t, 4> info = {static_cast<std::uint8_t>(u),
                                                static_cast<std::uint8_t>(u >> 8), 7, 9};
            std::array<std::int32_t, 20> ids{};
            ids[0] = 7;
            ids[1] = u % 3 == 0 ? 8 : 9; // a booth that is gone for every third user
            Votes old_votes = votes({u % 3, u % 2});
            old_users.push_back({name, info, ids, old_votes});
            new_users.push_back({name, info, votes({u % 3, u % 3 == 0 ? -1 : u % 2})});
        }
        ScratchDir dir;
        dir.write("BOOTH.QZ", booth_file({simple_booth(7, 3), simple_booth(9, 2)}));
        dir.write("USER.QZ", old_user_file(old_users));

        ScratchDir logs;
        RunOptions options;
        options.no_terminal = true;
        options.input = "y";
        RunResult result = run_traced(Program::userconv, dir.path(), logs.file("trace"),
                                      {"-y", "-e", "trace=pwrite64", "-s", "0"}, options);
        ASSERT_EQ(result.status, 0) << result.err;

        const std::string expected = user_file(new_users);
        EXPECT_TRUE(dir.read("USER.QZ") == expected) << "the converted records differ";

        std::vector<Write> writes = writes_to_temporary(read_file(logs.file("trace")));
        ASSERT_FALSE(writes.empty()) << "no write to USER-QZ.TMP in the trace";
        std::size_t total = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (i + 1 < writes.size()) {
                EXPECT_EQ(writes[i].count, BLOCK) << "write " << i << " is not a whole block";
            }
            EXPECT_EQ(writes[i].offset, total) << "write " << i << " is not where the last ended";
            total += writes[i].count;
        }
        EXPECT_EQ(total, expected.size());
        EXPECT_EQ(writes.size(), (expected.size() + BLOCK - 1) / BLOCK);
    }
}

} // namespace
