#pragma once

// A failure that ends the program with exit status 1. Library code throws it;
// only a program's driver writes its message, so every operation can be
// tested in-process.

namespace qz {

enum class Channel {
    standard_output,
    standard_error,
    console, // straight onto the screen, never captured by redirection
};

class Failure {
public:
    static constexpr int TEXT_SIZE = 512;

    Failure(Channel channel, const char* text);
    [[gnu::format(printf, 1, 2)]] static Failure on_standard_error(const char* format, ...);

    Channel channel() const { return channel_; }
    const char* text() const { return text_; }

private:
    Channel channel_;
    char text_[TEXT_SIZE];
};

} // namespace qz

namespace qz {

// Writes the failure's message on its channel and returns the exit status 1.
// A message for standard error starts on a line of its own when a spinner
// line is still open on standard output.
int report(const Failure& failure);

} // namespace qz
