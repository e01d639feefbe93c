/*
 * Turns strace's text into a list of calls, then reads results and numeric arguments out of each
 * kept line on demand. The pid is split off first, so that a line begins with the call's name.
 */
#include "strace_log.hpp"

#include <cstdlib>
#include <sstream>

namespace {

// Where the arguments of a call that returned end (its closing parenthesis)
// and where what it returned begins. strace pads short calls with spaces
// before the " = ", so that the results stand in a column.
struct Returned {
    std::size_t close = std::string::npos;
    std::size_t value = std::string::npos;
};

// The last " = " is taken, as arguments may hold one too. In "close(3)    = 0" it is found at 11,
// the search back over the padding stops at the parenthesis at 7, and the value starts at 14.
Returned returned_in(const std::string& line)
{
    Returned found;
    const std::size_t equals = line.rfind(" = ");
    if (equals == std::string::npos)
        return found;
    const std::size_t close = line.find_last_not_of(' ', equals);
    if (close == std::string::npos || line[close] != ')')
        return found;
    found.close = close;
    found.value = equals + 3;
    return found;
}

} // namespace

bool TracedCall::returned() const
{
    return returned_in(line).close != std::string::npos;
}

long long TracedCall::result() const
{
    const Returned at = returned_in(line);
    // Base 0 reads both decimal and 0x results; "-1 ENOENT" stops at the space and gives -1.
    return at.close == std::string::npos ? 0 : std::strtoll(line.c_str() + at.value, nullptr, 0);
}

std::uint64_t TracedCall::number_argument(std::size_t from_end) const
{
    const Returned at = returned_in(line);
    if (at.close == std::string::npos)
        return 0;
    // Counts back from the last argument: in pwrite64(3, "ab", 2, 4096), 0 gives 4096 and 1 gives
    // 2. The first argument has no comma before it, so asking for it gives 0.
    std::size_t comma = line.rfind(", ", at.close);
    for (; from_end > 0 && comma != std::string::npos && comma > 0; --from_end)
        comma = line.rfind(", ", comma - 1);
    if (comma == std::string::npos)
        return 0;
    return std::strtoull(line.c_str() + comma + 2, nullptr, 10);
}

std::vector<TracedCall> traced_calls(const std::string& log_text)
{
    std::vector<TracedCall> calls;
    std::istringstream lines(log_text);
    for (std::string line; std::getline(lines, line);) {
        TracedCall call;
        std::size_t at = line.find_first_not_of("0123456789");
        // Leading digits count as a pid only when a space follows them.
        if (at != 0 && at != std::string::npos && line[at] == ' ') {
            call.pid = std::atoi(line.c_str());
            at = line.find_first_not_of(' ', at);
        } else
            at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, 3, "+++") == 0 ||
            line.compare(at, 3, "---") == 0)
            continue;
        const std::size_t paren = line.find('(', at);
        // A call cut off as unfinished still has its parenthesis and is kept, with returned()
        // false.
        if (paren == std::string::npos)
            continue;
        call.name = line.substr(at, paren - at);
        call.line = line.substr(at);
        calls.push_back(std::move(call));
    }
    return calls;
}
