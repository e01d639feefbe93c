#pragma once

#include "qzdata/output/output_channel.hpp"

// The one-line progress display of every pass: a caption ending in "[ ]",
// and a bar that turns between the brackets. Each operation is one write to
// standard output; the spinner keeps no state, the caller's counter chooses
// the frame.

namespace qz {

inline constexpr char BACKSPACE = 8;
inline constexpr char SPINNER_FRAMES[4] = {'|', '/', '-', '\\'};

// Writes `caption`, which ends in "[ ]", then a backspace that leaves the
// cursor on the "]".
void spinner_begin(const char* caption, OutputChannel& out = standard_output());

// Writes a backspace and the frame of `counter` mod 4: two bytes.
inline void spinner_tick(unsigned counter, OutputChannel& out = standard_output())
{
    out.put_pair(BACKSPACE, SPINNER_FRAMES[counter % 4]);
}

// The ticks of the `count` counters from `first` on, as that many
// spinner_tick calls write them: in one piece while standard output is
// buffered, one write per tick on a terminal, where each frame must show.
void spinner_ticks(unsigned first, unsigned count, OutputChannel& out = standard_output());

// The ticks of `records` records from `first` on, record r ticking the
// `per_record` counters r to r + per_record - 1, as that many spinner_ticks
// calls write them: in large pieces while standard output is buffered (the
// bytes of four records repeat), one write per tick on a terminal.
void spinner_record_ticks(unsigned first, unsigned records, unsigned per_record,
                          OutputChannel& out = standard_output());

// Writes a backspace, "X" and a line end, then `trailer` ("Finished." after
// the recount), all in one write.
void spinner_end(const char* trailer = "", OutputChannel& out = standard_output());

} // namespace qz
