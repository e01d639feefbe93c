#pragma once

// Helpers of the in-process tests: captured output channels, booth tables,
// the words of findings, and a test fixture that runs in a scratch directory.

#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/output_channel.hpp"
#include "qzdata/problems/problem_table.hpp"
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

// The words of `finding`, with what became of the files as `aftermath`
// (the step that a finding stops gives it); empty for none.
inline std::string words_of(qz::Finding finding, qz::Aftermath aftermath = qz::Aftermath::none)
{
    if (!finding)
        return "";
    if (aftermath != qz::Aftermath::none)
        finding.set(aftermath);
    char text[8192];
    qz::finding_words(finding, text, sizeof text);
    return text;
}

// The words of `finding` as a run's checks give them, the files as they
// were; empty for none.
inline std::string check_words(const qz::Finding& finding)
{
    return words_of(finding, qz::Aftermath::nothing_changed);
}

// The channel of the finding's problem.
inline qz::Channel channel_of(const qz::Finding& finding)
{
    return qz::problem_row(finding.code()).channel;
}

// A test failure, with the words, where `finding` is a problem.
inline void expect_none(const qz::Finding& finding)
{
    EXPECT_FALSE(finding) << words_of(finding);
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The current directory, opened as a program opens its data directory.
struct Here {
    Here() { EXPECT_FALSE(qz::open_directory(nullptr, ".", directory)); }
    qz::Directory directory;
};

// Loads BOOTH.QZ of the current directory, as userconv does: the refusal,
// or none.
inline qz::Finding
load_booths_here(qz::BoothTable& table,
                 qz::ProblemCode cannot_open = qz::ProblemCode::data_file_unopenable)
{
    Here here;
    return qz::load_booths(here.directory, table, cannot_open);
}

// BOOTH.QZ of the current directory as votefix loads it, replaces it and
// saves it.
struct LoadedHere {
    Here here;
    qz::LoadedBoothFile file;

    qz::Finding load(qz::BoothTable& table)
    {
        qz::resolve_booth_file(here.directory, file, qz::ProblemCode::booth_file_unopenable);
        return qz::load_booth_table(table, file);
    }
    // The checks before anything changes, and BOOTH-QZ.TMP made for the save.
    qz::Finding prepare(const qz::BoothTable& table) { return qz::prepare_booth_save(table, file); }
    qz::Finding save(const qz::BoothTable& table) { return qz::save_booths(table, file); }
};

// A test that runs with a fresh scratch directory as its current directory.
class InScratchDir : public testing::Test {
protected:
    ScratchDir dir;

private:
    InDirectory in_dir_{dir.path()};
};
