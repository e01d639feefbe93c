// votefix: brings BOOTH.QZ and USER.QZ back into agreement.

#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/files/loaded_booth_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/output/driver.hpp"

namespace {

qz::BoothTable booth_table;

constexpr qz::ProgramInfo VOTEFIX = {
    "votefix", "Brings BOOTH.QZ and USER.QZ in the current directory back into agreement:\n"
               "resets every vote that names no choice of its booth, recounts the tallies\n"
               "and writes them to BOOTH.QZ.\n"};

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, VOTEFIX, [] {
        qz::lock_data_directory(qz::LockMode::exclusive);
        qz::LoadedBoothFile booth_file; // its temporary file goes when a step throws
        qz::load_booths(booth_table, "Unable to open booth data file.\n\r", booth_file);
        // Found out now, not after USER.QZ has been rewritten.
        qz::check_booth_file_replaceable(booth_table, booth_file);
        qz::FileIdentity user_file = qz::tidy_user_file(booth_table);
        qz::recount_votes(booth_table, qz::standard_output(), &user_file);
        qz::save_booths(booth_table, booth_file);
    });
}
