/*
 * Fills a fixed block and hands it to a sink whenever it is full; one such sink writes the blocks
 * into a file one after another.
 */
#include "qzdata/output/block_buffer.hpp"

namespace qz {

void BlockBuffer::put_filling(const char* bytes, std::size_t count)
{
    while (count > 0) {
        std::size_t part = count < size_ - used_ ? count : size_ - used_;
        std::memcpy(block_ + used_, bytes, part);
        used_ += part;
        bytes += part;
        count -= part;
        if (used_ == size_)
            (void)flush();
    }
}

Error BlockBuffer::flush()
{
    // Emptied before the sink runs and whatever it answers, so that put_filling finds room again
    // even after an error.
    std::size_t count = used_;
    used_ = 0;
    if (count > 0 && !error_)
        error_ = sink_(context_, block_, count);
    return error_;
}

Error FileSink::write(void* context, const char* bytes, std::size_t count)
{
    auto& sink = *static_cast<FileSink*>(context);
    if (sink.stalled)
        return {};
    Transfer written = write_at(*sink.file, sink.offset, bytes, count);
    sink.failed_at = sink.offset + written.count;
    sink.offset += written.count;
    sink.stalled = written.stalled;
    return written.error;
}

} // namespace qz
