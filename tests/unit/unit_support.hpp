#pragma once

// Helpers of the in-process tests: captured output channels, booth tables,
// failures caught as values, and a test fixture that runs in a scratch directory.

#include "qzdata/booth_file.hpp"
#include "qzdata/failure.hpp"
#include "qzdata/output_channel.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>

// An output channel attached to an anonymous file, so that its bytes can be read back.
class CapturedOutput {
public:
    explicit CapturedOutput(qz::OutputChannel::Mode mode = qz::OutputChannel::Mode::buffered)
        : file_(std::tmpfile())
    {
        if (file_ == nullptr)
            throw std::runtime_error("tmpfile failed");
        channel.attach(fileno(file_), mode);
    }
    ~CapturedOutput() { std::fclose(file_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written so far, after a flush of the channel's buffer.
    std::string bytes()
    {
        channel.flush();
        std::string all;
        char block[4096];
        for (off_t at = 0;;) {
            ssize_t got = ::pread(fileno(file_), block, sizeof block, at);
            if (got <= 0)
                return all;
            all.append(block, static_cast<std::size_t>(got));
            at += got;
        }
    }

    qz::OutputChannel channel;

private:
    std::FILE* file_;
};

// A zeroed table (as a program's static one starts) of booths with these choice counts.
inline std::unique_ptr<qz::BoothTable> table_of(std::initializer_list<int> choice_counts)
{
    auto table = std::make_unique<qz::BoothTable>();
    for (int count : choice_counts)
        table->booths[table->booth_count++].choice_count = static_cast<std::int16_t>(count);
    return table;
}

// The lines joined, each followed by `end`.
inline std::string lines(std::initializer_list<std::string> contents, const std::string& end = "\r\n")
{
    std::string text;
    for (const auto& line : contents)
        text += line + end;
    return text;
}

// Runs `action` and returns the Failure it throws; a test failure when it throws none.
template <class Action> qz::Failure failure_of(Action&& action)
{
    try {
        action();
    } catch (const qz::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no Failure was thrown";
    return qz::Failure(qz::Channel::standard_output, "");
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A test that runs with a fresh scratch directory as its current directory.
class InScratchDir : public testing::Test {
protected:
    ScratchDir dir;

private:
    InDirectory in_dir_{dir.path()};
};
