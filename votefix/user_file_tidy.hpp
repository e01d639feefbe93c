#pragma once

#include "qzdata/booth_file.hpp"
#include "qzdata/platform.hpp"
#include "qzdata/output_channel.hpp"

namespace qz {

// Rewrites USER.QZ in place so that every vote fits the booths of `table`: a
// vote at or above its booth's choice count, and every vote in a slot that no
// booth occupies, becomes -1. Votes below -1 are left alone. Throws Failure
// when USER.QZ cannot be opened for reading and writing, is shorter than its
// user count announces or is exactly the size of release 1.3 records (then
// nothing was written), or a read, write or sync fails. Returns the identity
// of the file it tidied, for the recount to read the same file.
FileIdentity tidy_user_file(const BoothTable& table, OutputChannel& out = standard_output());

} // namespace qz
