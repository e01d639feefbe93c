// votefix: brings BOOTH.QZ and USER.QZ back into agreement. Arguments are ignored.

#include "user_file_tidy.hpp"
#include "vote_recount.hpp"

#include "qzdata/booth_file.hpp"
#include "qzdata/driver.hpp"

namespace {

qz::BoothTable booth_table;

} // namespace

int main()
{
    return qz::run_steps([] {
        qz::load_booths(booth_table, "Unable to open booth data file.\n\r");
        // Found out now, not after USER.QZ has been rewritten.
        qz::check_booth_file_replaceable();
        qz::tidy_user_file(booth_table);
        qz::recount_votes(booth_table);
        qz::save_booths(booth_table);
    });
}
