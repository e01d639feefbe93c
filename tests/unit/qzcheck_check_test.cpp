// qzcheck's check in-process: BOOTH.QZ against its normal form line by line,
// the layout that the size of USER.QZ fits with each program's answer, and
// the escaped form in which file bytes are shown.

#include "unit_support.hpp"

#include "data_check.hpp"
#include "fixtures.hpp"
#include "report_output.hpp"

#include <string>
#include <vector>

namespace {

using qz::check::CheckReport;
using qz::check::Layout;

CheckReport report; // as large as a program's static one

// The check of the current directory, its files let go again.
void check_here()
{
    Here here;
    qz::check::check_data_files(here.directory, report);
    qz::check::release_data_files();
}

std::string first_refusal(const qz::check::Refusals& refusals)
{
    return refusals.count == 0 ? "" : refusals.refusal[0].text();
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
        {"normal form", NORMAL, 0, 0, "", ""},
        {"LF line ends",
         lines({"1", "7", "Booth 7", "Question of booth 7", "", "", "", "2", "Choice 1", "Choice 2",
                "0", "0", "0"},
               "\n"),
         13, 1, "1\n", "1\r\n"},
        {"a number with blanks, a sign and zeros", replaced(NORMAL, "\r\n7\r\n", "\r\n  +007x\r\n"),
         1, 2, "  +007x\r\n", "7\r\n"},
        {"a CR inside a text", replaced(NORMAL, "Booth 7", "Boo\rth 7"), 1, 3, "Boo\rth 7\r\n",
         "Booth 7\r\n"},
        {"a long text longer than its field",
         replaced(NORMAL, "Question of booth 7", std::string(100, 'q')), 1, 4, std::string(80, 'q'),
         std::string(70, 'q') + "\r\n"},
        {"lines after the last booth", NORMAL + "junk\r\nmore", 2, 14, "junk\r\n", "<none>"},
        {"a Ctrl-Z and bytes after it",
         NORMAL + "\x1A"
                  "after",
         1, 14,
         "\x1A"
         "after",
         "<none>"},
        {"no line end after the last line", NORMAL.substr(0, NORMAL.size() - 2), 1, 13, "0",
         "0\r\n"},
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
    ASSERT_EQ(report.booth.shown_lines, qz::check::SHOWN_LINES);
    for (int i = 0; i < qz::check::SHOWN_LINES; ++i) {
        EXPECT_EQ(report.booth.changed[i].number, 14u + static_cast<unsigned>(i));
        EXPECT_EQ(shown(report.booth.changed[i].file), "\n");
        EXPECT_FALSE(report.booth.changed[i].saved.present);
    }
    EXPECT_EQ(report.booth.lines, 22u);
}

class QzcheckUserFile : public InScratchDir {};

// The size of USER.QZ against its header: the layout it fits, and whether
// each program's own check takes it.
TEST_F(QzcheckUserFile, TellsTheLayoutBySizeAsEachProgramDoes)
{
    const std::string two = header_bytes(2);
    struct {
        const char* name;
        std::string file;
        Layout layout;
        bool votefix_takes;
        bool userconv_takes;
    } const cases[] = {
        {"empty", "", Layout::release_1_4, true, true},
        {"one byte", "\x02", Layout::short_file, false, false},
        {"no users", header_bytes(0), Layout::release_1_4, true, true},
        {"a negative count and bytes", header_bytes(-1) + "abc", Layout::release_1_4, true, true},
        {"two release 1.4 records", two + std::string(2 * 85, 'a'), Layout::release_1_4, true,
         false},
        {"one byte short of them", two + std::string(2 * 85 - 1, 'a'), Layout::short_file, false,
         false},
        {"two release 1.3 records", two + std::string(2 * 165, 'a'), Layout::release_1_3, false,
         true},
        {"two release 1.3 records and a byte", two + std::string(2 * 165 + 1, 'a'),
         Layout::release_1_4, true, true},
    };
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
        EXPECT_EQ(report.votefix.checked, c.layout == Layout::release_1_4);
        EXPECT_EQ(report.userconv.checked, c.layout == Layout::release_1_3);
        EXPECT_EQ(qz::check::exit_status(report) == qz::check::EXIT_TROUBLE,
                  c.layout == Layout::short_file);
    }
}

TEST(QzcheckEscape, ShowsEveryByteInPrintableAsciiAndNeverHalfOfOne)
{
    const std::string bytes("a\\\r\n\t\x01\x7F\xE1 z", 10);
    char out[64];
    EXPECT_EQ(qz::check::escape_bytes(bytes.data(), bytes.size(), out, sizeof out), 10u);
    EXPECT_STREQ(out, "a\\\\\\r\\n\\t\\x01\\x7F\\xE1 z");
    // Room for six characters: "a", "\\", "\r" and half of "\n". The form
    // of a byte is shown whole or not at all.
    EXPECT_EQ(qz::check::escape_bytes(bytes.data(), bytes.size(), out, 7), 3u);
    EXPECT_STREQ(out, "a\\\\\\r");
    EXPECT_EQ(qz::check::escape_bytes(bytes.data(), bytes.size(), out, 1), 0u);
    EXPECT_STREQ(out, "");
}

} // namespace
