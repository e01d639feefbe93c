// The progress spinner's bytes and the output channel that carries them:
// line ends as CR LF, one write to the system per operation on a terminal,
// 512-byte blocks otherwise.

#include "unit_support.hpp"

#include "qzdata/output/output_channel.hpp"
#include "qzdata/output/spinner.hpp"

#include <vector>

namespace {

using Mode = qz::OutputChannel::Mode;

// The caption's 21 bytes and a backspace leave the cursor on the closing bracket. Each tick steps
// back onto the blank and writes its frame there, which puts the cursor on the bracket again; the
// end writes its X in the same way. That makes 22 + 3 * 2 + 2 + 2 = 32 bytes.
TEST(Spinner, WorkedExampleWrites32Bytes)
{
    CapturedOutput out;
    qz::spinner_begin("Clearing votes... [ ]", out.channel);
    // The repeated 0 shows that a tick writes its frame even where the counter has not moved.
    for (unsigned counter : {0u, 0u, 1u})
        qz::spinner_tick(counter, out.channel);
    qz::spinner_end("", out.channel);

    EXPECT_EQ(out.bytes(), "Clearing votes... [ ]\b\b|\b|\b/\bX\r\n");
    EXPECT_EQ(out.bytes().size(), 32u);
}

TEST(Spinner, CloseWithoutTickAndWithTrailer)
{
    CapturedOutput out;
    qz::spinner_begin("Tidying up user file... [ ]", out.channel);
    // With no tick before it, the X still lands between the brackets, as the caption's own
    // backspace has already set the cursor.
    qz::spinner_end("", out.channel);
    qz::spinner_begin("Recalculating votes... [ ]", out.channel);
    qz::spinner_tick(2, out.channel);
    // The trailer follows the line end and gets no line end of its own.
    qz::spinner_end("Finished.", out.channel);
    EXPECT_EQ(out.bytes(), "Tidying up user file... [ ]\b\bX\r\n"
                           "Recalculating votes... [ ]\b\b-\bX\r\nFinished.");
}

// The larger counters lie around the limits of 16 and 32 bits. Held in a signed 16-bit number,
// 32786 would turn into -32750, whose remainder by 4 is -2 and picks no frame.
TEST(Spinner, FrameIsTheCounterModulo4)
{
    struct {
        unsigned counter;
        char frame;
    } const cases[] = {
        {0, '|'},          {1, '/'},      {2, '-'},      {3, '\\'},
        {4, '|'},          {5, '/'},      {32767, '\\'}, {32768, '|'},
        {32767 + 19, '-'}, {65535, '\\'}, {65537, '/'},  {4294967295u, '\\'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("counter " + std::to_string(c.counter));
        CapturedOutput out;
        qz::spinner_tick(c.counter, out.channel);
        EXPECT_EQ(out.bytes(), std::string("\b") + c.frame);
    }
}

// Ticks for a run of records in one call must give the same bytes as a call for each record. The
// cases with no records or no ticks per record must write nothing at all.
TEST(Spinner, RecordTicksAreThoseOfEachRecordInTurn)
{
    struct {
        unsigned first, records, per_record;
    } const cases[] = {
        {0, 0, 20},     {0, 1, 20}, {1, 1, 20}, {3, 17, 20}, {5, 771, 20},
        {32766, 2, 20}, {2, 40, 7}, {0, 5, 0},  {7, 100, 1}, {9, 3, 21},
    };
    for (Mode mode : {Mode::unbuffered, Mode::buffered}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.records) + " records from " + std::to_string(c.first) +
                         ", " + std::to_string(c.per_record) + " ticks each, " +
                         (mode == Mode::buffered ? "buffered" : "unbuffered"));
            CapturedOutput one_by_one(mode), at_once(mode);
            for (unsigned r = 0; r < c.records; ++r)
                qz::spinner_ticks(c.first + r, c.per_record, one_by_one.channel);
            qz::spinner_record_ticks(c.first, c.records, c.per_record, at_once.channel);
            // Packets are compared in this mode alone, where each one is a tick: 17 records of 20
            // ticks make 340. A buffered channel hands over blocks, so there the joined bytes are
            // what counts.
            if (mode == Mode::unbuffered) {
                // On a terminal each frame shows at once: one write a tick.
                std::vector<std::string> packets = at_once.new_packets();
                EXPECT_EQ(packets, one_by_one.new_packets());
                EXPECT_EQ(packets.size(), std::size_t{c.records} * c.per_record);
            }
            EXPECT_EQ(at_once.bytes(), one_by_one.bytes());
        }
    }
}

TEST(OutputChannel, EveryLineFeedGoesOutAsCrLf)
{
    struct {
        std::string text, sent;
    } const cases[] = {
        {"\n", "\r\n"},
        {"a\n\nb", "a\r\n\r\nb"},
        {"no line end", "no line end"},
        {"\bX\n", "\bX\r\n"},
        // Longer than the translation works on at once.
        {std::string(1023, 'x') + "\n" + "y", std::string(1023, 'x') + "\r\n" + "y"},
        {std::string(1500, '\n'),
         [] {
             // A text of line feeds alone grows the most, here from 1500 bytes to 3000.
             std::string pairs;
             for (int i = 0; i < 1500; ++i)
                 pairs += "\r\n";
             return pairs;
         }()},
    };
    for (Mode mode : {Mode::unbuffered, Mode::buffered}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes, " +
                         (mode == Mode::buffered ? "buffered" : "unbuffered"));
            CapturedOutput out(mode);
            out.channel.write(c.text.data(), c.text.size());
            EXPECT_EQ(out.bytes(), c.sent);
        }
    }
    CapturedOutput out;
    // The line feed of a format string is translated like that of plain text, and the backspace
    // passes through unchanged.
    out.channel.print("Processing %d users [ ]%c\n", -3, '\b');
    out.channel.write("two\nlines\n");
    EXPECT_EQ(out.bytes(), "Processing -3 users [ ]\b\r\ntwo\r\nlines\r\n");
}

// `new_packets` returns what came since its last call and does not flush, so each comparison
// covers just the operations before it. The end of the spinner, its line end and the trailer count
// as one operation and so as one packet.
TEST(OutputChannel, UnbufferedHandsEachOperationToTheSystemInOneWrite)
{
    CapturedOutput capture(Mode::unbuffered);
    qz::OutputChannel& out = capture.channel;

    qz::spinner_begin("Recalculating votes... [ ]", out);
    EXPECT_EQ(capture.new_packets(), std::vector<std::string>{"Recalculating votes... [ ]\b"});
    qz::spinner_tick(1, out);
    qz::spinner_tick(2, out);
    EXPECT_EQ(capture.new_packets(), (std::vector<std::string>{"\b/", "\b-"}));
    qz::spinner_end("Finished.", out);
    out.write("a\nb");
    EXPECT_EQ(capture.new_packets(), (std::vector<std::string>{"\bX\r\nFinished.", "a\r\nb"}));
}

TEST(OutputChannel, BufferedWritesWhole512ByteBlocksAndTheRestOnFlush)
{
    CapturedOutput capture(Mode::buffered);
    qz::OutputChannel& out = capture.channel;

    // The frames of the counters 0 to 3, as the format gives them.
    const char frames[] = "|/-\\";
    // An odd-length caption puts a tick across the block boundary.
    std::string expected = "Processing 5 users [ ]\b";
    qz::spinner_begin("Processing 5 users [ ]", out);
    out.write(std::string(480, '.').c_str());
    expected += std::string(480, '.');
    unsigned counter = 0;
    // The caption with its backspace and the dots make 503 bytes, and four ticks bring them to
    // 511. One byte is then free in the block, so the next tick's backspace ends this block and
    // its frame starts the next.
    while (expected.size() + 2 < 512) {
        qz::spinner_tick(counter, out);
        expected += std::string("\b") + frames[counter++ % 4];
    }
    EXPECT_TRUE(capture.new_packets().empty()) << "written before the block was full";

    // The counter runs on from 4, so the frames continue without a break across the blocks.
    for (int i = 0; i < 300; ++i, ++counter) {
        qz::spinner_tick(counter, out);
        expected += std::string("\b") + frames[counter % 4];
    }
    qz::spinner_end("", out);
    // A text longer than a block, with line ends on both sides of a boundary.
    std::string text = "\n";
    for (int i = 0; i < 70; ++i)
        text += "line " + std::to_string(i) + "\n";
    out.write(text.c_str());
    // `expected` is put together in the order of the writes, with the line ends already expanded,
    // because blocks are counted in bytes sent and not in bytes of text. It comes to 1737 bytes.
    expected += "\bX\r\n";
    for (char c : text)
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);

    // The packets are taken before the flush, so they are the blocks that filled up by themselves:
    // three, with 201 bytes still held back.
    std::vector<std::string> packets = capture.new_packets();
    ASSERT_EQ(packets.size(), expected.size() / 512);
    for (const auto& packet : packets)
        EXPECT_EQ(packet.size(), 512u);

    out.flush();
    std::vector<std::string> rest = capture.new_packets();
    // The flush hands over the remainder as a single short packet. This relies on a total that is
    // no multiple of 512, so a change to the texts above must keep it so.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].size(), expected.size() % 512);
    std::string all;
    for (const auto& packet : packets)
        all += packet;
    EXPECT_EQ(all + rest[0], expected);
}

} // namespace
