// userconv: converts USER.QZ once from release 1.3 to release 1.4.

#include "user_file_conversion.hpp"

#include "qzdata/files/directory_lock.hpp"
#include "qzdata/output/driver.hpp"

namespace {

qz::BoothTable booth_table;

constexpr qz::ProgramInfo USERCONV = {
    "userconv", "Converts USER.QZ in the current directory once from the release 1.3 layout\n"
                "to release 1.4, keeping the old file as USER-QZ.BAK. It asks for a one-key\n"
                "confirmation (y) before it opens any file.\n"};

} // namespace

int main(int argc, char** argv)
{
    return qz::run_steps(argc, argv, USERCONV, [] {
        // Before the question: a run that is told another is going on asks nothing.
        qz::lock_data_directory(qz::LockMode::exclusive);
        qz::convert_user_file(booth_table);
    });
}
