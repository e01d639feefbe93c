#include "qzdata/formats/booth_file.hpp"

#include <cstdint>
#include <cstring>

namespace qz {

namespace {

constexpr int CTRL_Z = 0x1A;

// Keeps the low 16 bits as a signed value: 40000 becomes -25536, which the range checks on counts
// then refuse, and 65535 becomes -1.
std::int16_t low_16_bits(std::int32_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
}

bool is_skipped_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
}

std::int32_t read_number_line(BoothFileReader& reader)
{
    char line[LINE_BUFFER];
    return parse_number_line(fetch_line(line, LINE_BUFFER, reader));
}

// Skips the same blanks and sign as parse_number_line, so the two must stay in step. "12abc" holds
// a number; an empty line or a lone "-" does not, though both would parse as 0.
bool holds_number(const char* line)
{
    while (is_skipped_blank(*line))
        ++line;
    if (*line == '+' || *line == '-')
        ++line;
    return *line >= '0' && *line <= '9';
}

// A count line that is there but holds no number means the file is not a
// booth file (random bytes, say, or another file under its name): read as 0
// booths or 0 choices it would clear every vote in the tidy pass.
std::int32_t read_count_line(BoothFileReader& reader, bool& holds_no_number)
{
    char line[LINE_BUFFER];
    fetch_line(line, LINE_BUFFER, reader);
    holds_no_number = !holds_number(line);
    return parse_number_line(line);
}

// Gathers the lines of the booth file and hands them on in pieces.
class LineWriter {
public:
    LineWriter(BoothFileSink sink, void* context) : sink_(sink), context_(context) {}

    void text(const char* field, std::size_t capacity)
    {
        // The length is bounded by the field, so a text that fills it without a terminator is not
        // read past its end.
        std::size_t length = ::strnlen(field, capacity);
        sink_(context_, field, length);
        sink_(context_, "\r\n", 2);
    }

    void number(std::int32_t value)
    {
        // Filled from the back, line end first. The longest result, "-2147483648" with its two
        // line-end bytes, takes 13 of the 16.
        char digits[16];
        int at = sizeof digits;
        digits[--at] = '\n';
        digits[--at] = '\r';
        // Digits from the unsigned magnitude, so that -2^31 needs no special case.
        std::uint32_t magnitude =
            value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        // Runs at least once, so that 0 is written as "0" and not as an empty line. For -305 it
        // places 5, 0 and 3, and the sign goes in front.
        do {
            digits[--at] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            digits[--at] = '-';
        sink_(context_, digits + at, sizeof digits - static_cast<std::size_t>(at));
    }

private:
    BoothFileSink sink_;
    void* context_;
};

} // namespace

int BoothFileReader::peek()
{
    for (;;) {
        if (used_ == filled_) {
            if (ended_)
                return -1;
            Transfer read = source_.read_at(offset_, buffer_, sizeof buffer_);
            if (read.error) {
                failure_ = Finding(ProblemCode::booth_file_unreadable)
                               .set(Field::line, lines_read())
                               .set(read.error);
                ended_ = true;
                return -1;
            }
            offset_ += read.count;
            used_ = 0;
            filled_ = static_cast<int>(read.count);
            if (filled_ == 0) {
                ended_ = true;
                return -1;
            }
        }
        int byte = buffer_[used_];
        if (byte == CTRL_Z) {
            ended_ = true;
            used_ = filled_;
            return -1;
        }
        if (byte != '\r')
            return byte;
        ++used_;
    }
}

// Stores at most limit - 1 characters and a terminator, so limit must be at least 1. The rest of a
// longer line is read and dropped, which keeps the next call at the start of a line: with limit 5,
// "abcdefg" gives "abcd". At the end of the file the result is an empty string, no different from
// an empty line.
char* fetch_line(char* buffer, std::int16_t limit, BoothFileReader& file)
{
    int stored = 0;
    int byte = file.next_byte();
    while (byte != '\n' && byte != -1 && stored < limit - 1) {
        buffer[stored++] = static_cast<char>(byte);
        byte = file.next_byte();
    }
    buffer[stored] = '\0';
    while (byte != '\n' && byte != -1)
        byte = file.next_byte();
    return buffer;
}

// Stops at the first character that is no digit, so "12abc" gives 12 and a line without a number
// gives 0. The sum is unsigned because it may overflow: it then wraps modulo 2^32, and
// "4294967295" comes out as -1.
std::int32_t parse_number_line(const char* line)
{
    while (is_skipped_blank(*line))
        ++line;
    bool negative = false;
    if (*line == '+' || *line == '-')
        negative = *line++ == '-';
    std::uint32_t value = 0;
    for (; *line >= '0' && *line <= '9'; ++line)
        value = value * 10u + static_cast<std::uint32_t>(*line - '0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

namespace {

// The booths in the order of their lines, each line checked to be there
// before it is read: a booth file cut short (the voting program stopped
// while writing it) would load its missing booths, choices and tallies as
// empty ones, and a run would then clear their votes and save the booths
// without their texts.
class BoothListReader {
public:
    BoothListReader(BoothFileReader& reader, BoothTable& table) : reader_(reader), table_(table) {}

    Finding read()
    {
        if (reader_.at_end())
            return Finding(ProblemCode::booth_file_empty);
        bool holds_no_number = false;
        const std::int16_t booth_count = low_16_bits(read_count_line(reader_, holds_no_number));
        if (holds_no_number)
            return Finding(ProblemCode::booth_file_without_count);
        if (booth_count < 0 || booth_count > MAX_BOOTHS)
            return Finding(ProblemCode::booth_count_out_of_range).set(Field::booths, booth_count);
        table_.booth_count = booth_count;
        for (booth_ = 0; booth_ < booth_count; ++booth_)
            if (Finding found = read_booth(table_.booths[booth_]))
                return found;
        return {};
    }

private:
    Finding read_booth(Booth& booth)
    {
        if (Finding found = require(BoothPart::identifier))
            return found;
        booth.id = read_number_line(reader_);
        if (Finding found = require(BoothPart::short_text))
            return found;
        fetch_line(booth.short_text, SHORT_TEXT_SIZE, reader_);
        if (Finding found = require(BoothPart::long_text))
            return found;
        fetch_line(booth.long_text, LINE_BUFFER, reader_);
        for (char* line : booth.text_lines) {
            if (Finding found = require(BoothPart::text_lines))
                return found;
            fetch_line(line, LINE_BUFFER, reader_);
        }
        if (Finding found = require(BoothPart::choice_count))
            return found;
        bool holds_no_number = false;
        const std::int16_t choice_count = low_16_bits(read_count_line(reader_, holds_no_number));
        if (holds_no_number)
            return in_booth(ProblemCode::choice_count_missing);
        if (choice_count < 0 || choice_count > MAX_CHOICES)
            return in_booth(ProblemCode::choice_count_out_of_range)
                .set(Field::choices, choice_count);
        booth.choice_count = choice_count;
        for (int k = 0; k < choice_count; ++k) {
            if (Finding found = require(BoothPart::choices))
                return found;
            fetch_line(booth.choices[k], LINE_BUFFER, reader_);
        }
        for (int k = 0; k < choice_count; ++k) {
            if (Finding found = require(BoothPart::tallies))
                return found;
            booth.tallies[k] = low_16_bits(read_number_line(reader_));
        }
        if (Finding found = require(BoothPart::final_value))
            return found;
        booth.final_value = low_16_bits(read_number_line(reader_));
        return {};
    }

    // The booth being read, and the line the reader is at.
    Finding in_booth(ProblemCode code) const
    {
        return Finding(code)
            .set(Field::booth, booth_ + 1)
            .set(Field::booths, table_.booth_count)
            .set(Field::line, reader_.lines_read());
    }

    Finding require(BoothPart part) const
    {
        if (!reader_.at_end())
            return {};
        return in_booth(ProblemCode::booth_file_cut_short).set(part);
    }

    BoothFileReader& reader_;
    BoothTable& table_;
    int booth_ = 0;
};

} // namespace

Finding read_booth_table(BoothFileReader& reader, BoothTable& table)
{
    // The reader stops at a read that fails: whatever was found after it
    // was found in what the read did not give.
    Finding found = BoothListReader(reader, table).read();
    return reader.failure() ? reader.failure() : found;
}

std::uint64_t widest_booth_file_size(const BoothTable& table)
{
    // Only the tallies change between the load and the save: the bound is
    // the normal form of the table with every tally at its widest, "-32768".
    static BoothTable widest;
    // Works on a copy so the caller's table keeps its tallies. A tally of 7 takes 3 bytes with its
    // line end and "-32768" takes 8, so no later tally can outgrow the bound.
    widest = table;
    for (int b = 0; b < widest.booth_count; ++b)
        for (int k = 0; k < widest.booths[b].choice_count; ++k)
            widest.booths[b].tallies[k] = INT16_MIN;
    std::uint64_t size = 0;
    // Measured by the real writer with a sink that only adds up lengths, so the size follows any
    // change to the format.
    write_normal_form(
        widest,
        [](void* total, const char*, std::size_t count) {
            *static_cast<std::uint64_t*>(total) += count;
        },
        &size);
    return size;
}

// Both counts are trusted as array bounds here, so a table not filled by read_booth_table must
// keep them within MAX_BOOTHS and MAX_CHOICES.
void write_normal_form(const BoothTable& table, BoothFileSink sink, void* context)
{
    LineWriter line(sink, context);
    line.number(table.booth_count);
    for (int b = 0; b < table.booth_count; ++b) {
        const Booth& booth = table.booths[b];
        line.number(booth.id);
        line.text(booth.short_text, sizeof booth.short_text);
        line.text(booth.long_text, sizeof booth.long_text);
        for (const char* text : booth.text_lines)
            line.text(text, LINE_BUFFER);
        line.number(booth.choice_count);
        for (int k = 0; k < booth.choice_count; ++k)
            line.text(booth.choices[k], LINE_BUFFER);
        for (int k = 0; k < booth.choice_count; ++k)
            line.number(booth.tallies[k]);
        line.number(booth.final_value);
    }
}

} // namespace qz
