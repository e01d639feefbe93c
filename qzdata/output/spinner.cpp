#include "qzdata/output/spinner.hpp"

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

void spinner_end(const char* trailer, OutputChannel& out)
{
    out.print("%cX\n%s", BACKSPACE, trailer);
}

} // namespace qz
