#pragma once

// Every call that the platform layer makes on its system goes through one
// table of the system's functions, each entry named as the system names the
// function ("openat", "pwrite64"; "CreateFileW", "WriteFile"). A test can have
// any of them fail as the system would fail it, in-process, on every system
// the programs are built for: the hook is asked before each call.

namespace qz::system_calls {

enum class Injection {
    none,         // the call is made
    fail,         // the call fails without being made: access refused for an
                  // open or a create, no space for a write or a reservation, an
                  // input/output error otherwise
    interrupt,    // the call is interrupted by a signal before it starts
                  // (where the system has such a thing; made otherwise)
    take_nothing, // a write succeeds without taking a byte (any other call
                  // is made)
    // The call fails without being made, as one that the file system cannot
    // do (a hard link on a file system without them).
    unsupported,
};

using Hook = Injection (*)(const char* call, void* context);

// Installs `hook` (nullptr: every call is made).
void set_hook(Hook hook, void* context);

} // namespace qz::system_calls
