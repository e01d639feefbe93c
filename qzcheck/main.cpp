// qzcheck: reports what votefix and userconv would do to the data files of a
// directory, without changing a byte.

#include "data_check.hpp"
#include "report_output.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/output/driver.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

bool json_output = false;
const char* directory = nullptr;

bool take_arguments(int count, char** words)
{
    bool options_end = false;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!options_end && std::strcmp(word, "--") == 0) {
            options_end = true;
        } else if (!options_end && std::strcmp(word, "--json") == 0) {
            json_output = true;
        } else if (!options_end && word[0] == '-' && word[1] != '\0') {
            return false;
        } else {
            if (directory != nullptr)
                return false;
            directory = word;
        }
    }
    return true;
}

constexpr qz::ProgramInfo QZCHECK = {
    .name = "qzcheck",
    .description = "Reports what votefix and userconv would do to BOOTH.QZ and USER.QZ in\n"
                   "DIRECTORY (the current directory by default), without changing a byte:\n"
                   "what either would refuse, and which votes and tallies each would change.\n"
                   "--json prints the same facts as one JSON document. Exit status 0: nothing\n"
                   "would change; 1: votefix or userconv would change something; 2: trouble.\n",
    .arguments = "[--json] [DIRECTORY]",
    .take_arguments = take_arguments,
    .failure_status = qz::check::EXIT_TROUBLE,
};

// Standard output in blocks, LF line ends as they are: the report is for
// today's terminals and scripts, not the voting system's screens.
class PlainOutput {
public:
    static void put(void* context, const char* bytes, std::size_t count)
    {
        auto& out = *static_cast<PlainOutput*>(context);
        while (count > 0) {
            std::size_t part = std::min(count, sizeof out.buffer_ - out.used_);
            std::memcpy(out.buffer_ + out.used_, bytes, part);
            out.used_ += part;
            bytes += part;
            count -= part;
            if (out.used_ == sizeof out.buffer_)
                out.flush();
        }
    }
    void flush()
    {
        qz::write_standard(qz::StandardStream::output, buffer_, used_);
        used_ = 0;
    }

private:
    char buffer_[4096] = {};
    std::size_t used_ = 0;
};

void write_error_line(const char* text)
{
    qz::write_standard(qz::StandardStream::error, "qzcheck: ", 9);
    qz::write_standard(qz::StandardStream::error, text, std::strlen(text));
    qz::write_standard(qz::StandardStream::error, "\n", 1);
}

void enter_directory()
{
    if (directory == nullptr)
        return;
    std::error_code error;
    std::filesystem::current_path(directory, error);
    if (error)
        throw qz::Failure::on_standard_error("%s could not be entered (%s); nothing was checked.",
                                             directory, error.message().c_str());
}

qz::check::CheckReport report;

int check()
{
    try {
        enter_directory();
        // Shared: other checks may look at the same time, a votefix or
        // userconv may not run meanwhile.
        qz::lock_data_directory(qz::LockMode::shared);
    } catch (const qz::Failure& failure) {
        qz::check::Message message;
        qz::check::set_message(message, failure);
        write_error_line(message.text);
        return qz::check::EXIT_TROUBLE;
    }
    qz::check::check_data_files(report);
    qz::unlock_data_directory();

    PlainOutput out;
    if (json_output)
        qz::check::write_json_report(report, PlainOutput::put, &out);
    else
        qz::check::write_text_report(report, PlainOutput::put, &out);
    out.flush();
    for (int i = 0; i < report.trouble_count; ++i)
        write_error_line(report.troubles[i].text);
    return qz::check::exit_status(report);
}

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, QZCHECK, check);
}
