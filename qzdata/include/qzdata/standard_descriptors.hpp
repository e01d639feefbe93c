#pragma once

// A program started with standard input, output or error closed (from cron,
// or with ">&-") would be given that descriptor number for the first file it
// opens, and its progress display would be written into the data file.

namespace qz {

// Opens the null device onto each of the descriptors 0, 1 and 2 that is
// closed. Returns 0, or the errno value when the null device cannot be opened.
[[nodiscard]] int open_closed_standard_descriptors();

} // namespace qz
