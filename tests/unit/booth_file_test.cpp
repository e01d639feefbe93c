// The booth file's reading and writing rules, on files built byte by byte.

#include "fixtures.hpp"
#include "unit_support.hpp"

#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using qz::BoothTable;

// Negating this value modulo 2^32 gives the same value back, which is why the number cases expect
// it for both "2147483648" and "-2147483648".
constexpr std::int32_t INT32_LOWEST = std::numeric_limits<std::int32_t>::min();

class BoothFile : public InScratchDir {
protected:
    // Writes `bytes` as BOOTH.QZ and loads it.
    std::unique_ptr<BoothTable> load(const std::string& bytes)
    {
        dir.write("BOOTH.QZ", bytes);
        return load_present();
    }

    // Loads the BOOTH.QZ that is there.
    std::unique_ptr<BoothTable> load_present()
    {
        auto table = std::make_unique<BoothTable>();
        loaded = std::make_unique<LoadedHere>();
        expect_none(loaded->load(*table));
        return table;
    }

    // Saves to the file that the last load read.
    void save(const BoothTable& table) { expect_none(loaded->save(table)); }

    // Loads `bytes` and saves the table again: the file in normal form.
    std::string load_and_save(const std::string& bytes)
    {
        auto table = load(bytes);
        // Nothing touches the table between load and save, so a difference between the bytes read
        // and the bytes written comes from the format code alone.
        save(*table);
        return dir.read("BOOTH.QZ");
    }

    // Null until the first load; save() dereferences it without a check, so a test that saves has
    // to load beforehand.
    std::unique_ptr<LoadedHere> loaded;
};

// The last two members are linked: low_bits is value modulo 65536, read as signed. For
// "99999999999" the id keeps 1215752191; its low 16 bits are 59391, and 59391 - 65536 gives -6145.
struct NumberCase {
    std::string line;
    std::int32_t value;    // as an id stores it: all 32 bits
    std::int16_t low_bits; // as a tally, a count or the final value stores it
};

// Built digit by digit modulo 2^32; a "-" negates the 32-bit result.
const NumberCase number_cases[] = {
    {"", 0, 0},
    {"42", 42, 42},
    {"  +42x", 42, 42},
    {"\t\v\f 12", 12, 12},
    {"-7", -7, -7},
    {"007", 7, 7},
    {"12 34", 12, 12},
    {"abc", 0, 0},
    {"x5", 0, 0},
    {"-", 0, 0},
    {"+-5", 0, 0},
    {"- 5", 0, 0},
    {"-0", 0, 0},
    {"32767", 32767, 32767},
    {"32768", 32768, -32768},
    {"65535", 65535, -1},
    {"65537", 65537, 1},
    {"-32769", -32769, 32767},
    {"2147483647", 2147483647, -1},
    {"2147483648", INT32_LOWEST, 0},
    {"-2147483648", INT32_LOWEST, 0},
    {"4294967295", -1, -1},
    {"4294967297", 1, 1},
    {"-4294967297", -1, -1},
    {"99999999999", 1215752191, -6145},
};

// Only the first 70 characters of a number line take part.
const NumberCase cut_number_cases[] = {
    {std::string(69, '0') + "5", 5, 5},
    {std::string(70, '0') + "5", 0, 0},
    {std::string(68, ' ') + "-3", -3, -3},
    {std::string(69, ' ') + "-3", 0, 0},
};

TEST(NumberLine, ParsesModulo2To32)
{
    // The parser gets the bare line here. The cases around the 70-character cut are not in this
    // loop; they run through a whole file in the next test.
    for (const auto& c : number_cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        EXPECT_EQ(qz::parse_number_line(c.line.c_str()), c.value);
    }
}

// The file built here shows the order of lines: booth count, then for the booth its id, short
// text, long text, three text lines, choice count, the choices, one tally for each choice, and the
// final value.
TEST_F(BoothFile, NumberLinesStoreAll32BitsInTheIdAndTheLow16BitsElsewhere)
{
    std::vector<NumberCase> cases(std::begin(number_cases), std::end(number_cases));
    // These lines sit on both sides of the cut. With 68 blanks the "-3" fills characters 69 and 70
    // and is read whole; with 69 blanks only the "-" stays inside, and a sign alone reads as 0.
    cases.insert(cases.end(), std::begin(cut_number_cases), std::end(cut_number_cases));
    for (const auto& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        // The number stands in the id, the one tally and the final value.
        auto table =
            load(lines({"1", c.line, "s", "l", "a", "b", "c", "1", "choice", c.line, c.line}));
        // An assertion that ends the test, because the lines below read booths[0], which means
        // nothing if no booth was loaded. The choice count is guarded in the same way before
        // tallies[0] is read.
        ASSERT_EQ(table->booth_count, 1);
        const qz::Booth& booth = table->booths[0];
        EXPECT_EQ(booth.id, c.value);
        ASSERT_EQ(booth.choice_count, 1);
        EXPECT_EQ(booth.tallies[0], c.low_bits);
        EXPECT_EQ(booth.final_value, c.low_bits);

        save(*table);
        // A save writes the stored number, not the line it came from: "  +42x" comes back as "42",
        // and "65535" as 65535 in the id but as -1 in the tally and the final value.
        EXPECT_EQ(dir.read("BOOTH.QZ"),
                  lines({"1", std::to_string(c.value), "s", "l", "a", "b", "c", "1", "choice",
                         std::to_string(c.low_bits), std::to_string(c.low_bits)}));
    }
}

// The reduction comes before the range check: 65537 is 65536 + 1 and counts as 1 booth, 65538
// counts as 2 choices. Checked at full width, both would be refused as over the limit.
TEST_F(BoothFile, CountLinesStoreTheirLow16Bits)
{
    auto table =
        load(lines({"65537", "3", "s", "l", "a", "b", "c", "65538", "one", "two", "4", "5", "6"}));
    ASSERT_EQ(table->booth_count, 1);
    ASSERT_EQ(table->booths[0].choice_count, 2);
    // With two choices the lines after "one" and "two" are the tallies 4 and 5, then the final
    // value 6. A wrong choice count would shift these and put another number here.
    EXPECT_EQ(table->booths[0].tallies[1], 5);
    save(*table);
    EXPECT_EQ(dir.read("BOOTH.QZ"),
              lines({"1", "3", "s", "l", "a", "b", "c", "2", "one", "two", "4", "5", "6"}));
}

// The short field keeps 20 characters and the long one 70. Stored texts are compared up to their
// first zero byte, so the expected texts never hold one.
struct TextCase {
    const char* what;
    std::string short_line, long_line; // as they stand in the file
    std::string short_text, long_text; // as they are stored
};

// Texts with a zero byte inside are built with an explicit length, as in std::string("ab\0cd", 5);
// built from the bare literal they would end at "ab" and the case would test nothing.
const TextCase text_cases[] = {
    {"exactly full", std::string(20, 's'), std::string(70, 'l'), std::string(20, 's'),
     std::string(70, 'l')},
    {"one too long", std::string(20, 's') + "!", std::string(70, 'l') + "!", std::string(20, 's'),
     std::string(70, 'l')},
    {"25 and 100 characters", std::string(20, 's') + "12345", std::string(100, 'l'),
     std::string(20, 's'), std::string(70, 'l')},
    {"blanks kept", "  two  ", " one ", "  two  ", " one "},
    {"empty", "", "", "", ""},
    {"CR inside vanishes", "ab\rcd", "x\r\ry\r", "abcd", "xy"},
    {"CRs do not count against the cut", std::string(10, 's') + "\r" + std::string(10, 't'),
     "\r" + std::string(70, 'l'), std::string(10, 's') + std::string(10, 't'),
     std::string(70, 'l')},
    {"zero byte ends the text", std::string("ab\0cd", 5), std::string("\0rest", 5), "ab", ""},
    {"zero byte then more than fits", std::string("ab\0", 3) + std::string(30, 'z'),
     std::string(80, '\0'), "ab", ""},
    {"high bytes are content", "\xFF\x80\x01", "\xE1\xFF tail", "\xFF\x80\x01", "\xE1\xFF tail"},
};

TEST_F(BoothFile, TextLinesAreCutToTheirFields)
{
    for (const auto& c : text_cases) {
        SCOPED_TRACE(c.what);
        // The booth has no choices, so the line after the "0" is already the final value 9. An
        // overlong text that spilled into a line of its own would push "next" out of its place.
        auto table = load(lines({"1", "5", c.short_line, c.long_line, "next", "b", "c", "0", "9"}));
        const qz::Booth& booth = table->booths[0];
        EXPECT_EQ(std::string(booth.short_text), c.short_text);
        EXPECT_EQ(std::string(booth.long_text), c.long_text);
        // The rest of an overlong line is dropped, not read as the next field.
        EXPECT_EQ(std::string(booth.text_lines[0]), "next");
        // The last line of the booth still lands in its field, so the reader took exactly one line
        // for each field on the way there.
        EXPECT_EQ(booth.final_value, 9);

        save(*table);
        // The save writes the texts as stored, so cut tails, dropped CRs and whatever followed a
        // zero byte do not come back.
        EXPECT_EQ(dir.read("BOOTH.QZ"),
                  lines({"1", "5", c.short_text, c.long_text, "next", "b", "c", "0", "9"}));
    }
}

struct WholeFileCase {
    const char* what;
    std::string file;        // BOOTH.QZ as found
    std::string normal_form; // BOOTH.QZ after a load and a save
};

const std::string two_booths = booth_file({simple_booth(7, 3), simple_booth(-9, 2)});

std::string with_line_ends(const std::string& text, const std::string& end)
{
    std::string result;
    for (char c : text) {
        // The old CRs go first, so that the new line end stands alone: "\r\r\n" in place of "\r\n"
        // then gives two CRs and not three.
        if (c == '\r')
            continue;
        result += c == '\n' ? end : std::string(1, c);
    }
    return result;
}

// Eight lines: the id, five empty texts, the choice count 0 and the final value. No choice or
// tally lines stand between the last two.
const std::string empty_booth = lines({"0", "", "", "", "", "", "0", "0"});

// The Ctrl-Z cases show that it ends the file wherever it stands, which does no harm once the last
// announced line has its content. The literal is split after "\x1A" because a hex escape takes in
// all hex digits that follow, so a "1" right behind it would become part of the escape. The case
// with an empty final value cuts one digit and relies on simple_booth() giving 0 there, since an
// empty line reads as 0.
const WholeFileCase whole_file_cases[] = {
    {"normal form", two_booths, two_booths},
    {"LF only", with_line_ends(two_booths, "\n"), two_booths},
    {"CR CR LF", with_line_ends(two_booths, "\r\r\n"), two_booths},
    {"last line without LF", two_booths.substr(0, two_booths.size() - 2), two_booths},
    {"lines after the last booth", two_booths + "extra\r\n12\r\n", two_booths},
    {"Ctrl-Z after the last booth",
     two_booths + "\x1A"
                  "1\r\n",
     two_booths},
    {"Ctrl-Z after the final value, inside its line end",
     two_booths.substr(0, two_booths.size() - 2) + "\x1A\r\n", two_booths},
    {"last line an empty final value", two_booths.substr(0, two_booths.size() - 3) + "\r\n",
     two_booths},
    {"booth count 0 alone", "0", "0\r\n"},
    {"booth count 0 and more lines", "0\nleft over\n", "0\r\n"},
    {"booths of no choices", "2\r\n" + empty_booth + empty_booth,
     "2\r\n" + empty_booth + empty_booth},
};

TEST_F(BoothFile, LoadAndSaveWriteTheNormalForm)
{
    for (const auto& c : whole_file_cases) {
        SCOPED_TRACE(c.what);
        // The first case feeds the normal form itself, so saving a file that is already in it must
        // change nothing.
        EXPECT_EQ(load_and_save(c.file), c.normal_form);
    }
}

// A booth file that ends, or reaches a Ctrl-Z, before the last line its
// counts announce was cut short (the voting program stopped while writing
// it); loaded, its missing booths, choices and tallies would read as empty.
TEST_F(BoothFile, FileCutShortIsRefusedNamingTheBoothAndTheLine)
{
    const std::string booth = lines({"5", "s", "l", "a", "b", "c", "3", "one", "two", "three"});
    struct {
        const char* what;
        std::string file;
        std::string message;
    } const cases[] = {
        {"empty", "", "BOOTH.QZ ends before its booth count"},
        {"Ctrl-Z first",
         "\x1A"
         "3\r\n",
         "BOOTH.QZ ends before its booth count"},
        {"only the number 2", "2",
         "BOOTH.QZ ends after line 1, in booth 1 of 2, before its identifier"},
        {"the first 40 bytes", two_booths.substr(0, 40),
         "ends after line 6, in booth 1 of 2, before its text lines"},
        {"ends after the short text", "1\r\n5\r\nshort",
         "ends after line 3, in booth 1 of 1, before its long text"},
        {"Ctrl-Z inside a text",
         "1\r\n5\r\nab\x1A"
         "cd\r\nlong\r\n",
         "ends after line 3, in booth 1 of 1, before its long text"},
        {"Ctrl-Z with more than a read's worth behind it",
         "1\r\n5\r\nab\x1A" + std::string(600, 'x') + "\r\nlong\r\n" + booth,
         "after line 3, in booth 1 of 1, before its long text"},
        {"inside the choices", "1\r\n" + lines({"5", "s", "l", "a", "b", "c", "3", "one"}),
         "after line 9, in booth 1 of 1, before its choices"},
        {"inside the tallies", "1\r\n" + booth + lines({"4", "4"}),
         "after line 13, in booth 1 of 1, before its tallies"},
        {"without the final value", "1\r\n" + booth + lines({"4", "4", "4"}),
         "after line 14, in booth 1 of 1, before its final value"},
        {"Ctrl-Z before the final value",
         "1\r\n" + booth + lines({"4", "4", "4"}) +
             "\x1A"
             "0\r\n",
         "after line 14, in booth 1 of 1, before its final value"},
        {"the second booth missing", two_booths.substr(0, two_booths.find("\r\n-9\r\n") + 2),
         "ends after line 15, in booth 2 of 2, before its identifier"},
        {"the second booth without its choice count",
         two_booths.substr(0, two_booths.find("\r\n2\r\nChoice 1") + 2),
         "ends after line 21, in booth 2 of 2, before its choice count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("BOOTH.QZ", c.file);
        BoothTable table{};
        const std::string words = check_words(load_booths_here(table));
        EXPECT_TRUE(contains(words, c.message)) << words;
        EXPECT_TRUE(contains(words, "; no file was changed.\n")) << words;
        EXPECT_EQ(dir.read("BOOTH.QZ"), c.file);
    }
}

// The fields are filled to their limits, so that a field one character too short, a narrower
// number or a trimmed blank would show up as a difference in the bytes.
TEST_F(BoothFile, FullTableInNormalFormComesBackByteForByte)
{
    std::vector<BoothSpec> booths;
    for (int b = 0; b < qz::MAX_BOOTHS; ++b) {
        BoothSpec booth = simple_booth(b % 2 == 0 ? -1000 * b : 1000 * b, qz::MAX_CHOICES);
        booth.short_text = std::string(20, static_cast<char>('A' + b));
        // 69 bytes of 0xFF and one letter make exactly 70. The letter comes last and differs from
        // booth to booth, so losing the last character or mixing up booths is noticed.
        booth.long_text = std::string(69, '\xFF') + static_cast<char>('a' + b);
        booth.text_lines = {" leading blank", "trailing blank ", ""};
        for (int k = 0; k < qz::MAX_CHOICES; ++k)
            booth.tallies.push_back(k * 1723 - 16000);
        booth.final_value = -b;
        booths.push_back(booth);
    }
    // The loop gives ids only between -18000 and 19000 and tallies between -16000 and 16737, so
    // the ends of the 32-bit and 16-bit ranges are set by hand here.
    booths[0].id = INT32_LOWEST;
    booths[1].id = 2147483647;
    booths[2].tallies[0] = -32768;
    booths[2].tallies[1] = 32767;
    // A booth without choices between full ones: the reader has to go straight from its choice
    // count to its final value and still find the next booth. Both lists are emptied because a
    // booth has one tally line for each choice.
    booths[3].choices = {};
    booths[3].tallies = {};
    const std::string file = booth_file(booths);

    auto table = load(file);
    EXPECT_EQ(table->booth_count, qz::MAX_BOOTHS);
    EXPECT_EQ(table->booths[19].choice_count, qz::MAX_CHOICES);
    save(*table);
    EXPECT_EQ(dir.read("BOOTH.QZ"), file);
}

// The shown value is the one left after the count is reduced to 16 bits, not the text in the file:
// a line "65535" is reported as -1.
struct CountCase {
    const char* what;
    std::string file;
    std::string shown; // the value that the message names
    int line;          // the line it stands on
};

const CountCase bad_count_cases[] = {
    {"21 booths", "21\r\n", "21", 1},
    {"booth count -1", "-1\r\n", "-1", 1},
    {"booth count 65535", "65535\r\n", "-1", 1},
    {"booth count 32768", "32768\r\n", "-32768", 1},
    {"21 choices in booth 2",
     booth_file({simple_booth(1, 2)}).replace(0, 1, "2") +
         lines({"4", "s", "l", "a", "b", "c", "21"}),
     "21", 20},
    {"choice count -3", lines({"1", "4", "s", "l", "a", "b", "c", "-3"}), "-3", 8},
};

TEST_F(BoothFile, CountsOutsideTheTableThrowNamingValueAndLimit)
{
    for (const auto& c : bad_count_cases) {
        SCOPED_TRACE(c.what);
        dir.write("BOOTH.QZ", c.file);
        BoothTable table{};
        const qz::Finding found = load_booths_here(table);
        EXPECT_EQ(channel_of(found), qz::Channel::standard_error);
        const std::string words = check_words(found);
        EXPECT_TRUE(contains(words, " " + c.shown + " ")) << words;
        EXPECT_TRUE(contains(words, "(line " + std::to_string(c.line) + ")")) << words;
        EXPECT_TRUE(contains(words, "20")) << words;
        // What the table holds afterwards stays within its bounds.
        ASSERT_GE(table.booth_count, 0);
        ASSERT_LE(table.booth_count, qz::MAX_BOOTHS);
        for (int b = 0; b < table.booth_count; ++b) {
            EXPECT_GE(table.booths[b].choice_count, 0);
            EXPECT_LE(table.booths[b].choice_count, qz::MAX_CHOICES);
        }
        EXPECT_EQ(dir.read("BOOTH.QZ"), c.file);
    }
}

TEST_F(BoothFile, CountLineThatIsThereButHoldsNoNumberThrows)
{
    // Such a file is no booth file: read as 0 booths or choices it would clear every vote.
    const std::string booth = lines({"4", "s", "l", "a", "b", "c"});
    struct {
        const char* what;
        std::string file;
    } const cases[] = {
        {"a text where the booth count belongs", "Welcome to the booths\r\n" + booth},
        {"an empty first line", "\r\n1\r\n" + booth + lines({"0", "0"})},
        {"a sign alone", "-\r\n"},
        {"a word as the choice count", "1\r\n" + booth + lines({"three", "0"})},
        {"an empty choice count line", "1\r\n" + booth + lines({"", "0"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("BOOTH.QZ", c.file);
        BoothTable table{};
        const qz::Finding found = load_booths_here(table);
        EXPECT_TRUE(found.is(qz::ProblemCode::booth_file_without_count) ||
                    found.is(qz::ProblemCode::choice_count_missing))
            << check_words(found);
        EXPECT_LE(table.booth_count, 1);
        EXPECT_EQ(table.booths[0].choice_count, 0);
        EXPECT_EQ(dir.read("BOOTH.QZ"), c.file);
    }
}

TEST_F(BoothFile, FileThatCannotBeOpenedIsTheCallersOwnConsoleProblem)
{
    BoothTable table{};
    const qz::Finding missing = load_booths_here(table, qz::ProblemCode::data_file_unopenable);
    EXPECT_TRUE(missing.is(qz::ProblemCode::data_file_unopenable)) << words_of(missing);
    EXPECT_EQ(channel_of(missing), qz::Channel::console);
    EXPECT_EQ(words_of(missing), "Unable to open data file.\n\r");

    // A directory of that name would read as an empty booth file and clear every vote.
    ASSERT_TRUE(fs::create_directory("BOOTH.QZ"));
    const qz::Finding directory = load_booths_here(table, qz::ProblemCode::booth_file_unopenable);
    EXPECT_TRUE(directory.is(qz::ProblemCode::booth_file_unopenable)) << words_of(directory);
    EXPECT_EQ(words_of(directory), "Unable to open booth data file.\n\r");
}

// What a watcher of a load saw: every byte, how many of them before the
// table was loaded, and how the file ended.
class SeenBytes final : public qz::BoothFileWatcher {
public:
    void bytes_read(const unsigned char* bytes, std::size_t count) override
    {
        seen.append(reinterpret_cast<const char*>(bytes), count);
    }
    void table_loaded(const BoothTable& table) override
    {
        ++tables;
        before_table = seen.size();
        booths = table.booth_count;
    }
    void file_ended(const qz::Error& error) override
    {
        ++ends;
        failed = static_cast<bool>(error);
    }

    std::string seen;
    std::size_t before_table = 0;
    int tables = 0;
    int booths = -1;
    int ends = 0;
    bool failed = false;
};

// A watcher sees the file once, byte for byte and in order, to its end,
// Ctrl-Z and all; before the table is loaded, no more than the table's lines
// and the rest of the reader's block. A load that refuses the file tells it
// neither the table nor the end.
TEST_F(BoothFile, WatcherOfTheLoadSeesEveryByteOnceToTheEnd)
{
    const std::string normal = booth_file({simple_booth(7, 2), simple_booth(9, 3)});
    struct {
        const char* what;
        std::string file;
        bool loads;
    } const cases[] = {
        {"in normal form", normal, true},
        {"no booths", "0\r\n", true},
        {"lines after the last booth, over many blocks",
         normal + std::string(20000, 'x') + "\n" + std::string(700, '\n'), true},
        {"a Ctrl-Z and bytes after it", normal + "\x1A" + std::string(5000, 'z'), true},
        {"a text line over several blocks", booth_file({[] {
             BoothSpec booth = simple_booth(1, 2);
             booth.long_text = std::string(3000, 'q');
             return booth;
         }()}),
         true},
        {"cut short", normal.substr(0, normal.size() / 2), false},
        {"a count outside the table", "21\r\n" + normal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("BOOTH.QZ", c.file);
        LoadedHere here;
        SeenBytes watcher;
        here.file.watcher = &watcher;
        qz::resolve_booth_file(here.here.directory, here.file,
                               qz::ProblemCode::booth_file_unopenable);
        auto table = std::make_unique<BoothTable>();
        const qz::Finding refusal = qz::load_booth_table(*table, here.file);
        EXPECT_EQ(static_cast<bool>(refusal), !c.loads) << words_of(refusal);
        if (!c.loads) {
            EXPECT_EQ(watcher.tables, 0);
            EXPECT_EQ(watcher.ends, 0);
            continue;
        }
        EXPECT_EQ(watcher.seen, c.file);
        EXPECT_EQ(watcher.tables, 1);
        EXPECT_EQ(watcher.booths, table->booth_count);
        EXPECT_EQ(watcher.ends, 1);
        EXPECT_FALSE(watcher.failed);
        // The table's own bytes, and less than one block more.
        std::string saved;
        qz::write_normal_form(
            *table,
            [](void* to, const char* bytes, std::size_t count) {
                static_cast<std::string*>(to)->append(bytes, count);
            },
            &saved);
        const std::size_t table_lines =
            static_cast<std::size_t>(std::count(saved.begin(), saved.end(), '\n'));
        std::size_t table_end = 0;
        for (std::size_t l = 0; l < table_lines; ++l)
            table_end = c.file.find('\n', table_end) + 1;
        EXPECT_GE(watcher.before_table, table_end);
        EXPECT_LT(watcher.before_table, table_end + qz::BoothFileReader::BUFFER_SIZE);
    }
}

// One load answers both programs: each gets the finding its own load would
// have given, its own problem where the file cannot be opened.
TEST_F(BoothFile, OneLoadGivesEachProgramItsOwnVerdict)
{
    struct {
        const char* what;
        std::function<void()> make;
    } const cases[] = {
        {"loaded", [&] { dir.write("BOOTH.QZ", booth_file({simple_booth(7, 2)})); }},
        {"missing", [] {}},
        {"a directory", [] { ASSERT_TRUE(fs::create_directory("BOOTH.QZ")); }},
        {"cut short", [&] { dir.write("BOOTH.QZ", "2\r\n7\r\n"); }},
        {"no count", [&] { dir.write("BOOTH.QZ", "none\r\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all("BOOTH.QZ", ignored);
        c.make();
        LoadedHere shared;
        qz::resolve_booth_file(shared.here.directory, shared.file,
                               qz::ProblemCode::booth_file_unopenable);
        auto table = std::make_unique<BoothTable>();
        qz::read_booth_file(*table, shared.file);
        for (const qz::ProblemCode cannot_open :
             {qz::ProblemCode::booth_file_unopenable, qz::ProblemCode::data_file_unopenable}) {
            LoadedHere own;
            qz::resolve_booth_file(own.here.directory, own.file, cannot_open);
            auto own_table = std::make_unique<BoothTable>();
            const qz::Finding expected = qz::load_booth_table(*own_table, own.file);
            const qz::Finding given = qz::load_verdict(shared.file, cannot_open);
            EXPECT_TRUE(given == expected) << words_of(given) << " against " << words_of(expected);
            EXPECT_EQ(table->booth_count, own_table->booth_count);
        }
    }
}

// A successful save of `table` must produce `after`, and a refused one must leave `before` in
// place. The two files differ only in the tallies.
class SaveBooths : public BoothFile {
protected:
    const std::string before = booth_file({simple_booth(3, 2)});
    std::string after;
    std::unique_ptr<BoothTable> table;

    // BOOTH.QZ (or the file it stands for) holds `before`; the table a changed copy.
    void SetUp() override
    {
        BoothSpec changed = simple_booth(3, 2);
        changed.tallies = {12, 34};
        after = booth_file({changed});
        dir.write("BOOTH.QZ", before);
        reload();
    }

    // Loads the BOOTH.QZ that is there now and changes the tallies.
    void reload()
    {
        // A test that moves or rewrites BOOTH.QZ has to call this again, because the save insists
        // on replacing the very file that was loaded.
        table = load_present();
        table->booths[0].tallies[0] = 12;
        table->booths[0].tallies[1] = 34;
    }

    // The permission bits; on Windows those the read-only attribute stands for.
    static unsigned mode_of(const std::string& path)
    {
        // status() follows a symbolic link, so the bits are those of the file behind the name.
        // With an error code it reports a failure there instead of throwing.
        std::error_code error;
        fs::perms bits = fs::status(path, error).permissions() & fs::perms::mask;
        EXPECT_FALSE(error) << path;
        return static_cast<unsigned>(bits);
    }
};

#ifndef _WIN32
TEST_F(SaveBooths, KeepsThePermissionBits)
{
    // A mode that a new file does not get by chance: with the common umask 022, creating a file as
    // 0606 gives 0604, so the bits have to be set again on the replacement.
    ASSERT_EQ(::chmod("BOOTH.QZ", 0606), 0);
    save(*table);
    EXPECT_EQ(dir.read("BOOTH.QZ"), after);
    EXPECT_EQ(mode_of("BOOTH.QZ"), 0606u);
}

TEST_F(SaveBooths, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink)
{
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    ASSERT_EQ(::rename("BOOTH.QZ", "shared/booths.txt"), 0);
    ASSERT_EQ(::symlink("shared/booths.txt", "BOOTH.QZ"), 0);
    // The load in SetUp() saw a plain file under this name. Loading again makes the save work from
    // the link and the file it leads to.
    reload();

    save(*table);

    struct stat status {};
    // lstat() describes the link itself; stat() would follow it and could not tell a kept link
    // from a plain file put in its place.
    ASSERT_EQ(::lstat("BOOTH.QZ", &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    char target[64] = {};
    // readlink() writes no terminating zero. The array starts zeroed and its last byte is held
    // back, so the text compared next is terminated.
    ASSERT_GT(::readlink("BOOTH.QZ", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "shared/booths.txt");
    EXPECT_EQ(dir.read("shared/booths.txt"), after);
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
    EXPECT_FALSE(dir.exists("shared/BOOTH-QZ.TMP"));
}
#endif

TEST_F(SaveBooths, RefusesAReadOnlyFileAndLeavesItUnchanged)
{
    dir.make_read_only("BOOTH.QZ");
    // Before the passes nothing has changed; at the save USER.QZ may have.
    EXPECT_TRUE(loaded->prepare(*table).is(qz::ProblemCode::booth_file_read_only));
    EXPECT_TRUE(loaded->save(*table).is(qz::ProblemCode::booth_file_read_only));
    EXPECT_EQ(dir.read("BOOTH.QZ"), before);
    EXPECT_EQ(mode_of("BOOTH.QZ"), 0444u);
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
}

// One policy for a temporary file left by a killed run: a writable one, or a
// link, is replaced (never followed); a read-only one or a directory is kept
// and the run stops before anything changes.
TEST_F(SaveBooths, StaleTemporaryFileIsReplacedUnlessReadOnlyOrADirectory)
{
    dir.write("victim", "not to be touched");
#ifdef _WIN32
    const std::vector<std::string> replaced_kinds = {"file"};
#else
    const std::vector<std::string> replaced_kinds = {"file", "link"};
#endif
    for (const std::string& kind : replaced_kinds) {
        SCOPED_TRACE("stale BOOTH-QZ.TMP as a " + kind);
        dir.write("BOOTH.QZ", before);
        if (kind == "file")
            dir.write("BOOTH-QZ.TMP", "half a booth file from a killed run");
#ifndef _WIN32
        if (kind == "link") {
            ASSERT_EQ(::symlink("victim", "BOOTH-QZ.TMP"), 0);
        }
#endif
        reload();

        expect_none(loaded->prepare(*table));
        save(*table);
        EXPECT_EQ(dir.read("BOOTH.QZ"), after);
        EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
        EXPECT_EQ(dir.read("victim"), "not to be touched");
    }
    for (const std::string kind : {"read-only file", "directory"}) {
        SCOPED_TRACE("stale BOOTH-QZ.TMP as a " + kind);
        dir.write("BOOTH.QZ", before);
        if (kind == "directory") {
            ASSERT_TRUE(fs::create_directory("BOOTH-QZ.TMP"));
        } else {
            dir.write("BOOTH-QZ.TMP", "kept");
            dir.make_read_only("BOOTH-QZ.TMP");
        }
        reload();

        const std::string words = check_words(loaded->prepare(*table));
        EXPECT_TRUE(contains(words, "BOOTH-QZ.TMP stands beside it, which is kept")) << words;
        EXPECT_EQ(dir.read("BOOTH.QZ"), before);
        if (kind == "directory") {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status("BOOTH-QZ.TMP")));
        } else {
            EXPECT_EQ(dir.read("BOOTH-QZ.TMP"), "kept");
        }
        dir.remove("BOOTH-QZ.TMP");
    }
}

// The file that the save replaces is the one that was loaded: a name that has
// come to hold another file (a link swapped in, the file replaced) is left
// alone, and so is the file the name now leads to.
TEST_F(SaveBooths, NameThatNoLongerHoldsTheLoadedFileIsNotReplaced)
{
    dir.write("victim", "another file");
#ifdef _WIN32
    const std::vector<std::string> swapped_kinds = {"file"};
#else
    const std::vector<std::string> swapped_kinds = {"file", "link"};
#endif
    for (const std::string& kind : swapped_kinds)
        for (const bool checked_first : {false, true}) {
            SCOPED_TRACE(
                (checked_first ? "changed after the check, " : "changed before the check, ") +
                kind + " swapped in");
            dir.write("BOOTH.QZ", before);
            reload();
            if (checked_first)
                expect_none(loaded->prepare(*table));
            // Kept under another name, so that its number cannot come back
            // for what takes its place.
            fs::rename("BOOTH.QZ", "loaded");
#ifndef _WIN32
            if (kind == "link") {
                ASSERT_EQ(::symlink("victim", "BOOTH.QZ"), 0);
            }
#endif
            if (kind == "file")
                dir.write("BOOTH.QZ", "another file");

            const qz::Finding changed = loaded->save(*table);
            EXPECT_TRUE(changed.is(checked_first ? qz::ProblemCode::booth_file_changed_before_rename
                                                 : qz::ProblemCode::booth_file_changed))
                << words_of(changed);
            EXPECT_EQ(dir.read("victim"), "another file");
            EXPECT_EQ(dir.read("BOOTH.QZ"), "another file");
            EXPECT_EQ(dir.read("loaded"), before);
            EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
            dir.remove("BOOTH.QZ");
        }
}

// The temporary file holds the room of the widest new contents from the
// check to the save; the saved file has exactly its own length.
TEST_F(SaveBooths, CheckReservesTheWidestContentsAndTheSaveCutsThemToSize)
{
    expect_none(loaded->prepare(*table));
    const std::uint64_t reserved = fs::file_size("BOOTH-QZ.TMP");
    EXPECT_EQ(reserved, qz::widest_booth_file_size(*table));
    EXPECT_GE(reserved, after.size());

    save(*table);
    EXPECT_EQ(dir.read("BOOTH.QZ"), after);
    EXPECT_FALSE(dir.exists("BOOTH-QZ.TMP"));
}

// The fullest table, 20 booths of 20 choices, takes the most lines.
TEST(MostBoothFileLines, AreTheLinesOfTheFullestTable)
{
    const std::string full =
        booth_file(std::vector<BoothSpec>(qz::MAX_BOOTHS, simple_booth(1, qz::MAX_CHOICES)));
    EXPECT_EQ(static_cast<std::size_t>(std::count(full.begin(), full.end(), '\n')),
              qz::MOST_BOOTH_FILE_LINES);
}

TEST(WidestBoothFile, BoundsEveryTableItCanBeWrittenAs)
{
    // Only the tallies can change before the save: the bound is the file
    // with every tally at its widest.
    BoothSpec booth = simple_booth(INT32_LOWEST, qz::MAX_CHOICES);
    booth.final_value = -7;
    booth.short_text = std::string(20, 's');
    std::vector<BoothSpec> booths(qz::MAX_BOOTHS, booth);
    booths[3].choices.clear();
    ScratchDir dir;
    InDirectory in(dir.path());
    dir.write("BOOTH.QZ", booth_file(booths));
    auto table = std::make_unique<BoothTable>();
    expect_none(load_booths_here(*table));
    for (auto& booth_spec : booths)
        booth_spec.tallies.assign(booth_spec.choices.size(), -32768);
    EXPECT_EQ(qz::widest_booth_file_size(*table), booth_file(booths).size());
}

} // namespace
