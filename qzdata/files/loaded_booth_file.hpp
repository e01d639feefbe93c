#pragma once

#include "qzdata/files/replace_file.hpp"
#include "qzdata/formats/booth_file.hpp"
#include "qzdata/platform/platform.hpp"

#include <cstdint>

// BOOTH.QZ as a run reaches it on disk: found and resolved once, loaded into
// the table, and at the end replaced whole by the table in normal form.

namespace qz {

// BOOTH.QZ as a run loaded it: the directory that holds it (where a
// symbolic link led) and its name there, resolved once at the load, and the
// identity of the file that was read. The save replaces exactly that file,
// or nothing.
struct LoadedBoothFile {
    Directory directory;
    char name[NAME_CAPACITY] = {};
    FileIdentity identity;
    FileReplacement replacement; // begun by check_booth_file_replaceable
};

// Fills `table` from BOOTH.QZ (see read_booth_table). When the file cannot
// be opened, throws a Failure for the direct console carrying
// `open_failure_message`; (for root) a link that another user could have
// aimed throws a Failure for standard error.
void load_booths(BoothTable& table, const char* open_failure_message, LoadedBoothFile& loaded);
void load_booths(BoothTable& table, const char* open_failure_message);

// Throws the Failure for standard error that says no file was changed when
// the loaded BOOTH.QZ, or its directory, is protected against replacement:
// the file is read-only, or either is immutable or append-only. Only reads.
void check_booth_file_not_protected(const LoadedBoothFile& loaded);

// Finds out, before anything else is changed, that the loaded BOOTH.QZ can
// be replaced (check_booth_file_not_protected first): it is not read-only, immutable or
// append-only, it is still the file that was loaded, and its temporary file can be made beside it
// with room for the widest contents that `table` can be written as. The temporary file is kept for
// the save. Throws a Failure for standard error that says no file was changed.
void check_booth_file_replaceable(const BoothTable& table, LoadedBoothFile& loaded);

// Writes `table` to the loaded BOOTH.QZ in normal form, replacing the file
// durably. Throws a Failure for standard error when that cannot be done;
// BOOTH.QZ is then exactly as it was.
void save_booths(const BoothTable& table, LoadedBoothFile& loaded);

} // namespace qz
