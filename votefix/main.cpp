// votefix: brings BOOTH.QZ and USER.QZ back into agreement.

#include "votefix_run.hpp"

#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/driver.hpp"
#include "qzdata/output/failure.hpp"
#include "qzdata/platform/platform.hpp"

namespace {

// Static storage keeps the table off the stack and alive for the whole run; run_votefix loads,
// recounts and saves it.
qz::BoothTable booth_table;

constexpr qz::ProgramInfo VOTEFIX = {
    "votefix", "Brings BOOTH.QZ and USER.QZ in the current directory back into agreement:\n"
               "resets every vote that names no choice of its booth, recounts the tallies\n"
               "and writes them to BOOTH.QZ.\n"};

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, VOTEFIX, [] {
        // Declared in the step itself, since VotefixFiles keeps only a reference to it and it must
        // outlive run_votefix.
        qz::Directory data;
        // Nothing has been opened for writing yet, so the message can promise unchanged files.
        if (qz::Error error = qz::open_directory(nullptr, ".", data))
            throw qz::Failure::on_standard_error(
                "The data directory could not be locked (%s); no file was changed.\n",
                error.text());
        qz::run_votefix(data, booth_table);
    });
}
