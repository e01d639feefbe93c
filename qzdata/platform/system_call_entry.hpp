#pragma once

#include "qzdata/platform/system_calls.hpp"

// An entry of a platform's table of system functions: the function, its
// name, and how it looks when it fails. Calling the entry asks the test hook
// first.

namespace qz::system_calls {

Injection ask(const char* call);

// The hook that set_hook installed; none in a program's own run.
extern Hook installed_hook;

// Whether a test hook is installed: without one every call is made at once,
// without asking (a run on a terminal makes up to 1.3 million writes).
inline bool hook_installed()
{
    return installed_hook != nullptr;
}

// Leaves `error` where the system leaves the error of a failed call.
void set_failure(long error);

// The error of a call interrupted by a signal; 0 where the system has none.
long interruption();

// The error of a call that the file system cannot do.
long unsupported();

template <class Signature> struct Entry;

template <class R, class... A> struct Entry<R(A...)> {
    const char* name;
    R (*function)(A...);
    R failed;   // what the call returns when it fails
    long error; // the error an injected failure leaves
    // A call that does its work even when it reports a failure: a close
    // releases the descriptor or handle whatever it says.
    bool done_when_failed = false;
    // A write, and what it returns when it takes no byte (the count it
    // writes back is left as the caller set it, at zero).
    bool writes = false;
    R took_nothing = R();

    R operator()(A... args) const
    {
        if (!hook_installed())
            return function(args...);
        switch (ask(name)) {
        case Injection::fail:
            if (done_when_failed)
                (void)function(args...);
            set_failure(error);
            return failed;
        case Injection::interrupt:
            if (interruption() != 0) {
                if (done_when_failed)
                    (void)function(args...);
                set_failure(interruption());
                return failed;
            }
            break;
        case Injection::take_nothing:
            if (writes)
                return took_nothing;
            break;
        case Injection::unsupported: set_failure(unsupported()); return failed;
        case Injection::none: break;
        }
        return function(args...);
    }
};

} // namespace qz::system_calls
