#pragma once

#include "qzdata/platform/platform.hpp"

// What only the implementations of the seam reach: the system's value of a
// handle, a directory's whole path, and the making of an Error from the
// system's own number.

namespace qz {

struct SystemHandle {
    static std::intptr_t value(const Handle& handle) { return handle.value_; }
    static void adopt(Handle& handle, std::intptr_t value) { handle.value_ = value; }
    static std::intptr_t release(Handle& handle)
    {
        std::intptr_t value = handle.value_;
        handle.value_ = Handle::CLOSED;
        return value;
    }
    static constexpr std::intptr_t closed() { return Handle::CLOSED; }
    static char* path(Directory& directory) { return directory.path_; }
    static const char* path(const Directory& directory) { return directory.path_; }
};

struct SystemError {
    static Error make(Error::Kind kind, long code) { return {kind, code}; }
};

} // namespace qz
