/*
 * Holds the two process-wide channels and turns text into CR LF output. write translates into a
 * stack array and passes it to put_raw, which either fills the block buffer or goes straight to
 * the stream or sink; print formats first and then uses write.
 */
#include "qzdata/output/output_channel.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qz {

namespace {

OutputChannel standard_output_channel;
OutputChannel standard_error_channel;

} // namespace

OutputChannel& standard_output()
{
    return standard_output_channel;
}
OutputChannel& standard_error()
{
    return standard_error_channel;
}

void start_output_channels()
{
    standard_output_channel.attach(StandardStream::output, standard_output_is_terminal()
                                                               ? OutputChannel::Mode::unbuffered
                                                               : OutputChannel::Mode::buffered);
    standard_error_channel.attach(StandardStream::error, OutputChannel::Mode::unbuffered);
}

void OutputChannel::attach(StandardStream stream, Mode mode)
{
    stream_ = stream;
    sink_ = nullptr;
    context_ = nullptr;
    mode_ = mode;
    // Bytes still held are dropped, not written, so flush before attaching a channel anew.
    buffer_.reset();
    at_line_start_ = true;
}

void OutputChannel::attach(Sink sink, void* context, Mode mode)
{
    // Must come first, because it clears the sink and context set next. The stream named here is
    // unused while a sink is set.
    attach(StandardStream::output, mode);
    sink_ = sink;
    context_ = context;
}

// The channel's buffer reports no error: a failed write stops nothing.
Error OutputChannel::deliver(void* channel, const char* bytes, std::size_t count)
{
    static_cast<OutputChannel*>(channel)->hand_to_system(bytes, count);
    return {};
}

void OutputChannel::write(const char* bytes, std::size_t count)
{
    // Translated in pieces small enough for the stack; a message or caption
    // fits in one piece, so on a terminal it is one write(2).
    char translated[2 * BUFFER_SIZE];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Tests for two bytes because "\n" takes two; 512 line ends fill the 1024 bytes exactly,
        // still in one piece.
        if (used + 2 > sizeof translated) {
            put_raw(translated, used);
            used = 0;
        }
        if (bytes[i] == '\n')
            translated[used++] = '\r';
        translated[used++] = bytes[i];
    }
    put_raw(translated, used);
}

void OutputChannel::write(const char* text)
{
    std::size_t count = 0;
    while (text[count] != '\0')
        ++count;
    write(text, count);
}

void OutputChannel::print(const char* format, ...)
{
    char text[BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int count = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (count < 0)
        return;
    // vsnprintf returns the full length: a 600-byte text gives 600, and the 511 bytes that were
    // stored are written.
    std::size_t length = static_cast<std::size_t>(count);
    write(text, length < sizeof text ? length : sizeof text - 1);
}

} // namespace qz
