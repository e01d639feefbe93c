#pragma once

#include "qzdata/platform/platform.hpp"

#include <cstddef>
#include <cstring>

// Bytes gathered in a fixed block and handed on whole when it is full, and at
// a flush: the one fill-and-flush of every buffered output, into a file,
// standard output or a test's capture. The first error of the receiver
// sticks, and the bytes after it are dropped.

namespace qz {

class BlockBuffer {
public:
    using Sink = Error (*)(void* context, const char* bytes, std::size_t count);

    // `block` (of `size` bytes) must live as long as this buffer.
    BlockBuffer(char* block, std::size_t size, Sink sink, void* context)
        : block_(block), size_(size), sink_(sink), context_(context)
    {}
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    void put(const char* bytes, std::size_t count)
    {
        if (count < size_ - used_) {
            std::memcpy(block_ + used_, bytes, count);
            used_ += count;
            return;
        }
        put_filling(bytes, count);
    }

    // Hands on what the block holds; the first error of the receiver.
    Error flush();

    const Error& error() const { return error_; }
    std::size_t held() const { return used_; }
    // Drops what the block holds, and forgets the error.
    void reset()
    {
        used_ = 0;
        error_ = {};
    }

private:
    void put_filling(const char* bytes, std::size_t count);

    char* block_;
    std::size_t size_;
    Sink sink_;
    void* context_;
    std::size_t used_ = 0;
    Error error_;
};

// A receiver for a BlockBuffer that writes into a file from `offset` on,
// each block where the one before it ended.
struct FileSink {
    const File* file;
    std::uint64_t offset = 0;
    // Where the write that failed started, when one did.
    std::uint64_t failed_at = 0;
    // A write stalled (see Transfer), with no error to stop the buffer:
    // every byte after it is dropped, as after an error.
    bool stalled = false;

    static Error write(void* context, const char* bytes, std::size_t count);
};

} // namespace qz
