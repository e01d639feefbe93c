#pragma once

#include "qzdata/system_calls.hpp"

// An entry of a platform's table of system functions: the function, its
// name, and how it looks when it fails. Calling the entry asks the test hook
// first.

namespace qz::system_calls {

Injection ask(const char* call);

// Leaves `error` where the system leaves the error of a failed call.
void set_failure(long error);

// The error of a call interrupted by a signal; 0 where the system has none.
long interruption();

template <class Signature> struct Entry;

template <class R, class... A> struct Entry<R(A...)> {
    const char* name;
    R (*function)(A...);
    R failed; // what the call returns when it fails
    long error; // the error an injected failure leaves

    R operator()(A... args) const
    {
        switch (ask(name)) {
        case Injection::fail:
            set_failure(error);
            return failed;
        case Injection::interrupt:
            if (interruption() != 0) {
                set_failure(interruption());
                return failed;
            }
            break;
        case Injection::none:
            break;
        }
        return function(args...);
    }
};

} // namespace qz::system_calls
