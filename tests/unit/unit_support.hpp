#pragma once

// Helpers of the in-process tests: captured output channels, booth tables,
// failures caught as values, and a test fixture that runs in a scratch directory.

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/output/output_channel.hpp"
#include "scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// An output channel whose bytes are kept, each hand-over to the system as
// one packet of its own.
class CapturedOutput {
public:
    explicit CapturedOutput(qz::OutputChannel::Mode mode = qz::OutputChannel::Mode::buffered)
    {
        channel.attach(&CapturedOutput::keep, this, mode);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written so far, after a flush of the channel's buffer.
    std::string bytes()
    {
        channel.flush();
        std::string all;
        for (const auto& packet : packets_)
            all += packet;
        return all;
    }

    // The hand-overs since the last call, without a flush.
    std::vector<std::string> new_packets()
    {
        std::vector<std::string> fresh(packets_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                       packets_.end());
        taken_ = packets_.size();
        return fresh;
    }

    qz::OutputChannel channel;

private:
    static void keep(void* context, const char* bytes, std::size_t count)
    {
        static_cast<CapturedOutput*>(context)->packets_.emplace_back(bytes, count);
    }

    std::vector<std::string> packets_;
    std::size_t taken_ = 0;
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
inline std::string lines(std::initializer_list<std::string> contents,
                         const std::string& end = "\r\n")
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
