#include "qzdata/output/spinner.hpp"

#include <cstddef>

namespace qz {

void spinner_begin(const char* caption, OutputChannel& out)
{
    out.print("%s%c", caption, BACKSPACE);
}

namespace {

// Backspace and frame, for every counter in turn: a run of ticks starts at
// the pair of its first counter's frame.
constexpr unsigned TICKS_AT_ONCE = 32;
constexpr char TICK_CYCLE[] = "\b|\b/\b-\b\\\b|\b/\b-\b\\\b|\b/\b-\b\\\b|\b/\b-\b\\"
                              "\b|\b/\b-\b\\\b|\b/\b-\b\\\b|\b/\b-\b\\\b|\b/\b-\b\\"
                              "\b|\b/\b-\b\\";
static_assert(sizeof TICK_CYCLE - 1 == 2 * (TICKS_AT_ONCE + 4));

} // namespace

void spinner_ticks(unsigned first, unsigned count, OutputChannel& out)
{
    if (out.is_unbuffered()) {
        for (unsigned i = 0; i < count; ++i)
            spinner_tick(first + i, out);
        return;
    }
    while (count > 0) {
        unsigned part = count < TICKS_AT_ONCE ? count : TICKS_AT_ONCE;
        out.put_bytes(TICK_CYCLE + 2 * (first % 4), 2 * part);
        first += part;
        count -= part;
    }
}

namespace {

// The records whose ticks go out in one piece: a multiple of four, so that
// every piece starts at the same frame.
constexpr unsigned RECORDS_AT_ONCE = 16;
constexpr unsigned MOST_TICKS_A_RECORD = 20;

} // namespace

void spinner_record_ticks(unsigned first, unsigned records, unsigned per_record, OutputChannel& out)
{
    if (out.is_unbuffered() || per_record > MOST_TICKS_A_RECORD) {
        for (unsigned r = 0; r < records; ++r)
            spinner_ticks(first + r, per_record, out);
        return;
    }
    // The ticks of RECORDS_AT_ONCE + 3 records whose counters start at 0, 1,
    // 2 and so on: every piece starts at the one of the first four that has
    // the frame of `first`.
    char ticks[2 * MOST_TICKS_A_RECORD * (RECORDS_AT_ONCE + 3)];
    const std::size_t record_bytes = 2 * std::size_t{per_record};
    for (unsigned r = 0; r < RECORDS_AT_ONCE + 3; ++r)
        for (unsigned t = 0; t < per_record; ++t) {
            ticks[r * record_bytes + 2 * t] = BACKSPACE;
            ticks[r * record_bytes + 2 * t + 1] = SPINNER_FRAMES[(r + t) % 4];
        }
    const char* start = ticks + (first % 4) * record_bytes;
    while (records > 0) {
        unsigned part = records < RECORDS_AT_ONCE ? records : RECORDS_AT_ONCE;
        out.put_bytes(start, part * record_bytes);
        records -= part;
    }
}

void spinner_end(const char* trailer, OutputChannel& out)
{
    out.print("%cX\n%s", BACKSPACE, trailer);
}

} // namespace qz
