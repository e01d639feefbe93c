#pragma once

#include "qzdata/output/block_buffer.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstddef>

// The output layer: the terminal and the output channels (this header,
// block_buffer.hpp, spinner.hpp, console.hpp). It uses the platform seam
// alone; what it writes comes from above it.
//
// Standard output and standard error as the voting system's programs write
// them: every "\n" of a text goes out as CR LF. Standard output is unbuffered
// while it is a terminal, so each spinner frame shows at once, and otherwise
// fully buffered in 512 bytes; standard error is never buffered. A failed
// write to either is not reported and stops nothing: the data files, not the
// progress display, decide the outcome of a run.

namespace qz {

class OutputChannel {
public:
    static constexpr std::size_t BUFFER_SIZE = 512;
    enum class Mode { unbuffered, buffered };

    // Where the bytes go: a standard stream, or a function of the caller's
    // (a test's capture, a file).
    using Sink = void (*)(void* context, const char* bytes, std::size_t count);
    void attach(StandardStream stream, Mode mode);
    void attach(Sink sink, void* context, Mode mode);

    // One formatted write: in unbuffered mode a single write to the system.
    void write(const char* text);
    void write(const char* bytes, std::size_t count);
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);

    // Two bytes that need no line-end translation: the spinner's tick.
    void put_pair(char first, char second)
    {
        const char pair[2] = {first, second};
        put_raw(pair, 2);
    }

    // Bytes that need no line-end translation, as they are.
    void put_bytes(const char* bytes, std::size_t count) { put_raw(bytes, count); }

    void flush() { (void)buffer_.flush(); }

    bool at_line_start() const { return at_line_start_; }
    bool is_unbuffered() const { return mode_ == Mode::unbuffered; }

private:
    void put_raw(const char* bytes, std::size_t count)
    {
        if (count == 0)
            return;
        at_line_start_ = bytes[count - 1] == '\n';
        if (mode_ == Mode::buffered)
            buffer_.put(bytes, count);
        else
            hand_to_system(bytes, count);
    }
    // Inline: on a terminal each of up to 1.3 million ticks a run comes here.
    void hand_to_system(const char* bytes, std::size_t count)
    {
        if (count == 0)
            return;
        if (sink_ != nullptr)
            sink_(context_, bytes, count);
        else
            (void)write_standard(stream_, bytes, count); // a failure is not reported: see above
    }
    static Error deliver(void* channel, const char* bytes, std::size_t count);

    StandardStream stream_ = StandardStream::output;
    Sink sink_ = nullptr;
    void* context_ = nullptr;
    Mode mode_ = Mode::unbuffered;
    char block_[BUFFER_SIZE] = {};
    BlockBuffer buffer_{block_, BUFFER_SIZE, deliver, this};
    bool at_line_start_ = true;
};

OutputChannel& standard_output();
OutputChannel& standard_error();

// Settles once, at start, whether standard output is a terminal.
void start_output_channels();

} // namespace qz
