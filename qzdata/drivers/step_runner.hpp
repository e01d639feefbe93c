#pragma once

#include "qzdata/problems/finding.hpp"

#include <cstddef>

// A run as the list of its steps, each with what has become of the files
// when it stops the run. The runner takes the steps in order until one of
// them returns a finding, and gives that finding the aftermath of its step:
// so what a message says of the files is what the step that stopped has
// left, whichever check or pass inside it found the problem. A finding that
// a step within another list already worded keeps its own.
//
// A run that keeps a record of its changes refines the aftermath of a step
// by it (`Aftermath aftermath_of(Aftermath step) const`): a stale temporary
// file removed as the run's first change is said to be gone in every
// message after.

namespace qz {

template <class Run> struct Step {
    Aftermath aftermath;
    Finding (*take)(Run& run);
};

template <class Run, std::size_t COUNT>
Finding take_steps(Run& run, const Step<Run> (&steps)[COUNT])
{
    for (const Step<Run>& step : steps) {
        Finding found = step.take(run);
        if (!found)
            continue;
        if (found.aftermath() == Aftermath::none) {
            if constexpr (requires { run.aftermath_of(step.aftermath); })
                found.set(run.aftermath_of(step.aftermath));
            else
                found.set(step.aftermath);
        }
        return found;
    }
    return {};
}

} // namespace qz
