// qzcheck's check in-process: BOOTH.QZ against its normal form line by line,
// the layout that the size of USER.QZ fits with each program's answer, and
// the escaped form in which file bytes are shown.

#include "unit_support.hpp"

#include "data_check.hpp"
#include "fixtures.hpp"
#include "report_output.hpp"

#include "qzdata/platform/system_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qz::check::CheckReport;
using qz::check::Layout;

CheckReport report;

// The check of the current directory, its files let go again.
void check_here()
{
    Here here;
    const qz::check::DataCheck checked(here.directory);
    report = checked.facts();
}

std::string first_refusal(const qz::check::Refusals& refusals)
{
    return words_of(refusals.count == 0 ? qz::Finding() : refusals.refusal[0]);
}

std::string shown(const qz::check::LineExcerpt& line)
{
    return line.present ? std::string(line.bytes, line.shown) : "<none>";
}

class QzcheckNormalForm : public InScratchDir {};

// One booth of two choices in normal form: 13 lines.
const std::string NORMAL = booth_file({simple_booth(7, 2)});

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// Each variant loads as the same booths, so votefix would save NORMAL; the
// lines that differ are the ones a save would change.
TEST_F(QzcheckNormalForm, FindsTheLinesThatASaveChanges)
{
    struct {
        const char* name;
        std::string file;
        std::uint64_t changed;
        std::uint64_t first_line;
        std::string first_now;
        std::string first_saved;
    } const cases[] = {
        {.name = "normal form",
         .file = NORMAL,
         .changed = 0,
         .first_line = 0,
         .first_now = "",
         .first_saved = ""},
        {.name = "LF line ends",
         .file = lines({"1", "7", "Booth 7", "Question of booth 7", "", "", "", "2", "Choice 1",
                        "Choice 2", "0", "0", "0"},
                       "\n"),
         .changed = 13,
         .first_line = 1,
         .first_now = "1\n",
         .first_saved = "1\r\n"},
        {.name = "a number with blanks, a sign and zeros",
         .file = replaced(NORMAL, "\r\n7\r\n", "\r\n  +007x\r\n"),
         .changed = 1,
         .first_line = 2,
         .first_now = "  +007x\r\n",
         .first_saved = "7\r\n"},
        {.name = "a CR inside a text",
         .file = replaced(NORMAL, "Booth 7", "Boo\rth 7"),
         .changed = 1,
         .first_line = 3,
         .first_now = "Boo\rth 7\r\n",
         .first_saved = "Booth 7\r\n"},
        {.name = "a long text longer than its field",
         .file = replaced(NORMAL, "Question of booth 7", std::string(100, 'q')),
         .changed = 1,
         .first_line = 4,
         .first_now = std::string(80, 'q'),
         .first_saved = std::string(70, 'q') + "\r\n"},
        {.name = "lines after the last booth",
         .file = NORMAL + "junk\r\nmore",
         .changed = 2,
         .first_line = 14,
         .first_now = "junk\r\n",
         .first_saved = "<none>"},
        {.name = "a Ctrl-Z and bytes after it",
         .file = NORMAL + "\x1A"
                          "after",
         .changed = 1,
         .first_line = 14,
         .first_now = "\x1A"
                      "after",
         .first_saved = "<none>"},
        {.name = "a text line over several blocks",
         .file = replaced(NORMAL, "Question of booth 7", std::string(3000, 'q')),
         .changed = 1,
         .first_line = 4,
         .first_now = std::string(80, 'q'),
         .first_saved = std::string(70, 'q') + "\r\n"},
        // More lines after the table than a block of the load holds.
        {.name = "many lines after the last booth",
         .file = NORMAL + std::string(700, '\n') + "last",
         .changed = 701,
         .first_line = 14,
         .first_now = "\n",
         .first_saved = "<none>"},
        {.name = "no line end after the last line",
         .file = NORMAL.substr(0, NORMAL.size() - 2),
         .changed = 1,
         .first_line = 13,
         .first_now = "0",
         .first_saved = "0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("BOOTH.QZ", c.file);
        dir.write("USER.QZ", user_file({}));
        check_here();
        EXPECT_EQ(dir.read("BOOTH.QZ"), c.file) << "the check changed BOOTH.QZ";
        ASSERT_TRUE(report.booth.loaded) << first_refusal(report.votefix_refusals);
        EXPECT_EQ(report.booth.size, c.file.size());
        EXPECT_EQ(report.booth.changed_lines, c.changed);
        EXPECT_EQ(qz::check::booth_file_in_normal_form(report), c.changed == 0);
        if (c.changed == 0)
            continue;
        ASSERT_GE(report.booth.shown_lines, 1);
        const qz::check::ChangedLine& first = report.booth.changed[0];
        EXPECT_EQ(first.number, c.first_line);
        EXPECT_EQ(shown(first.file), c.first_now);
        EXPECT_EQ(shown(first.saved), c.first_saved);
    }
}

TEST_F(QzcheckNormalForm, ShowsTheFirstFiveOfManyAndCountsThemAll)
{
    dir.write("BOOTH.QZ", NORMAL + std::string(9, '\n'));
    dir.write("USER.QZ", user_file({}));
    check_here();
    EXPECT_EQ(report.booth.changed_lines, 9u);
    // The loop below indexes up to SHOWN_LINES, so a shorter list has to end the test here.
    ASSERT_EQ(report.booth.shown_lines, qz::check::SHOWN_LINES);
    for (int i = 0; i < qz::check::SHOWN_LINES; ++i) {
        EXPECT_EQ(report.booth.changed[i].number, 14u + static_cast<unsigned>(i));
        EXPECT_EQ(shown(report.booth.changed[i].file), "\n");
        EXPECT_FALSE(report.booth.changed[i].saved.present);
    }
    // Counts the lines of the file as it stands, 13 + 9, not those of its normal form.
    EXPECT_EQ(report.booth.lines, 22u);
}

// The lines read before the booths are known wait for the normal form: the
// most a table takes, and a block of the load's after them, all lines.
TEST_F(QzcheckNormalForm, ComparesTheFullestTableAndABlockOfLinesAfterIt)
{
    BoothSpec booth = simple_booth(1, qz::MAX_CHOICES);
    booth.long_text.clear();
    std::vector<BoothSpec> booths(qz::MAX_BOOTHS, booth);
    const std::size_t bare = booth_file(booths).size();
    // Texts that end the booths one byte into a block of the load.
    std::size_t padding =
        (qz::BoothFileReader::BUFFER_SIZE - bare % qz::BoothFileReader::BUFFER_SIZE + 1) %
        qz::BoothFileReader::BUFFER_SIZE;
    for (BoothSpec& each : booths) {
        const std::size_t here = std::min<std::size_t>(padding, 70);
        each.long_text = std::string(here, 'p');
        padding -= here;
    }
    const std::string full = booth_file(booths);
    ASSERT_EQ(full.size() % qz::BoothFileReader::BUFFER_SIZE, 1u);
    dir.write("BOOTH.QZ", full + std::string(600, '\n'));
    dir.write("USER.QZ", user_file({}));
    check_here();
    ASSERT_TRUE(report.booth.loaded) << first_refusal(report.votefix_refusals);
    EXPECT_TRUE(report.booth.compared);
    EXPECT_EQ(report.booth.lines, qz::MOST_BOOTH_FILE_LINES + 600);
    EXPECT_EQ(report.booth.changed_lines, 600u);
    EXPECT_EQ(report.booth.changed[0].number, qz::MOST_BOOTH_FILE_LINES + 1);
}

// A read of BOOTH.QZ after its booths that fails leaves the comparison
// undone, and says so as trouble of the check; the booths stand.
TEST_F(QzcheckNormalForm, ReadThatFailsAfterTheBoothsIsTroubleOfTheCheck)
{
    // The booths in the first block of the load, the rest read for the
    // comparison alone: the second read of the file fails.
    dir.write("BOOTH.QZ", NORMAL + std::string(1000, 'x'));
    dir.write("USER.QZ", user_file({}));
    struct Plan {
        int reads = 0;
    } plan;
    qz::system_calls::set_hook(
        [](const char* call, void* context) {
            auto& counted = *static_cast<Plan*>(context);
#ifdef _WIN32
            const char* read = "ReadFile";
#else
            const char* read = "pread";
#endif
            return std::strcmp(call, read) == 0 && ++counted.reads == 2
                       ? qz::system_calls::Injection::fail
                       : qz::system_calls::Injection::none;
        },
        &plan);
    check_here();
    qz::system_calls::set_hook(nullptr, nullptr);
    EXPECT_TRUE(report.booth.loaded);
    EXPECT_FALSE(report.booth.compared);
    EXPECT_FALSE(qz::check::booth_file_in_normal_form(report));
    ASSERT_EQ(report.trouble_count, 1);
    const std::string said = words_of(report.troubles[0]);
    const std::string start =
        "BOOTH.QZ could not be read to its end to compare it with its normal form (";
#ifdef _WIN32
    // The injected failure is an input/output error, in the system's words.
    EXPECT_EQ(said.rfind(start, 0), 0u) << said;
    EXPECT_TRUE(said.size() > start.size() + 3 && said.substr(said.size() - 3) == ").\n") << said;
#else
    EXPECT_EQ(said, start + std::strerror(EIO) + ").\n");
#endif
    EXPECT_EQ(qz::check::exit_status(report), qz::check::EXIT_TROUBLE);
}

class QzcheckUserFile : public InScratchDir {};

// The size of USER.QZ against its header: the layout it fits, and whether
// each program's own check takes it.
TEST_F(QzcheckUserFile, TellsTheLayoutBySizeAsEachProgramDoes)
{
    // With a count of 2, release 1.4 needs 2 * 85 = 170 bytes after the header and release 1.3 has
    // exactly 2 * 165 = 330. At 169 the file is short; at 330 it is release 1.3, which votefix
    // refuses. At 331 it is release 1.4 with bytes to spare, yet userconv takes it as well, as it
    // does files with a zero or negative count.
    const std::string two = header_bytes(2);
    struct {
        const char* name;
        std::string file;
        Layout layout;
        bool votefix_takes;
        bool userconv_takes;
    } const cases[] = {
        {.name = "empty",
         .file = "",
         .layout = Layout::release_1_4,
         .votefix_takes = true,
         .userconv_takes = true},
        {.name = "one byte",
         .file = "\x02",
         .layout = Layout::short_file,
         .votefix_takes = false,
         .userconv_takes = false},
        {.name = "no users",
         .file = header_bytes(0),
         .layout = Layout::release_1_4,
         .votefix_takes = true,
         .userconv_takes = true},
        {.name = "a negative count and bytes",
         .file = header_bytes(-1) + "abc",
         .layout = Layout::release_1_4,
         .votefix_takes = true,
         .userconv_takes = true},
        {.name = "two release 1.4 records",
         .file = two + std::string(2 * 85, 'a'),
         .layout = Layout::release_1_4,
         .votefix_takes = true,
         .userconv_takes = false},
        {.name = "one byte short of them",
         .file = two + std::string(2 * 85 - 1, 'a'),
         .layout = Layout::short_file,
         .votefix_takes = false,
         .userconv_takes = false},
        {.name = "two release 1.3 records",
         .file = two + std::string(2 * 165, 'a'),
         .layout = Layout::release_1_3,
         .votefix_takes = false,
         .userconv_takes = true},
        {.name = "two release 1.3 records and a byte",
         .file = two + std::string(2 * 165 + 1, 'a'),
         .layout = Layout::release_1_4,
         .votefix_takes = true,
         .userconv_takes = true},
    };
    // Written once for all cases, as only USER.QZ varies here.
    dir.write("BOOTH.QZ", NORMAL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("USER.QZ", c.file);
        check_here();
        EXPECT_EQ(dir.read("USER.QZ"), c.file) << "the check changed USER.QZ";
        ASSERT_TRUE(report.user.opened) << first_refusal(report.userconv_refusals);
        EXPECT_EQ(report.user.size, c.file.size());
        EXPECT_EQ(report.user.layout, c.layout);
        EXPECT_EQ(report.votefix_refusals.count == 0, c.votefix_takes)
            << first_refusal(report.votefix_refusals);
        EXPECT_EQ(report.userconv_refusals.count == 0, c.userconv_takes)
            << first_refusal(report.userconv_refusals);
        // These flags follow the layout, not the programs' answers: with no users both programs
        // take the file, but only the votefix part is checked.
        EXPECT_EQ(report.votefix.checked, c.layout == Layout::release_1_4);
        EXPECT_EQ(report.userconv.checked, c.layout == Layout::release_1_3);
        // One program's refusal is not trouble by itself. Two release 1.4 records are refused by
        // userconv and still must not give EXIT_TROUBLE; only a short file does.
        EXPECT_EQ(qz::check::exit_status(report) == qz::check::EXIT_TROUBLE,
                  c.layout == Layout::short_file);
    }
}

// In ASCII every byte outside printable ASCII is escaped; in UTF-8 the upper
// half of the code page is shown as its characters, one column each, the
// control bytes escaped still. A byte is shown whole or not at all, by the
// columns and by the room in bytes.
TEST(QzcheckShownBytes, ShowEveryByteSafelyAndNeverHalfOfOne)
{
    using qz::check::Characters;
    const std::string mixed("a\\\r\n\t\x01\x7F\xE1 \"z", 11);
    struct {
        const char* what;
        std::string bytes;
        Characters characters;
        std::size_t columns;
        std::size_t capacity;
        const char* shown;
        std::size_t bytes_shown;
        std::size_t columns_shown;
    } const cases[] = {
        {"ASCII", mixed, Characters::ascii, 80, 64, "a\\\\\\r\\n\\t\\x01\\x7F\\xE1 \\\"z", 11, 25},
        {"UTF-8", mixed, Characters::utf8, 80, 64, "a\\\\\\r\\n\\t\\x01\\x7F\u00DF \\\"z", 11, 22},
        // "a", "\\", "\r" and half of "\n".
        {"ASCII, six columns", mixed, Characters::ascii, 6, 64, "a\\\\\\r", 3, 5},
        {"ASCII, room for six bytes", mixed, Characters::ascii, 80, 7, "a\\\\\\r", 3, 5},
        {"no room", mixed, Characters::ascii, 80, 1, "", 0, 0},
        {"J\\x81rgen in UTF-8", "J\x81rgen", Characters::utf8, 80, 64, "J\u00FCrgen", 6, 6},
        {"J\\x81rgen in ASCII", "J\x81rgen", Characters::ascii, 80, 64, "J\\x81rgen", 6, 9},
        // Three bytes for one column: the room in bytes cuts before it.
        {"a block that does not fit", "a\xDB", Characters::utf8, 80, 4, "a", 1, 1},
        {"a block that fits", "a\xDB", Characters::utf8, 2, 5, "a\u2588", 2, 2},
        {"0xFF, a no-break space", "\xFF", Characters::utf8, 80, 64, "\u00A0", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        const qz::check::Shown shown = qz::check::show_bytes(
            c.bytes.data(), c.bytes.size(), c.characters, c.columns, out, c.capacity);
        EXPECT_STREQ(out, c.shown);
        EXPECT_EQ(shown.bytes, c.bytes_shown);
        EXPECT_EQ(shown.columns, c.columns_shown);
    }
}

} // namespace
