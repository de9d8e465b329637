// Every input as the table scan and the filter pass read it: a window of its text at a time,
// followed by two zero bytes. A plain file of known size is mapped and handed out as one
// window that has already ended; a pipe, a device, a compressed file, or a plain file that
// cannot be mapped comes in windows of a block each, and memory stays at a few blocks.
#pragma once
#include <cstdint>

#include "owned_fd.h"
#include "text_stream.h"
#include "text_view.h"

namespace qrix {

// Move-only: it owns the mapping or the stream.
class input_reader {
  public:
    input_reader() = default;
    // A text held whole, as one window that has ended; the caller keeps it alive.
    explicit input_reader(text_view whole) : view_(whole), whole_(true) {}
    input_reader(input_reader&&) noexcept = default;
    input_reader& operator=(input_reader&&) noexcept = default;
    input_reader(const input_reader&) = delete;
    input_reader& operator=(const input_reader&) = delete;
    ~input_reader() = default;

    // Maps fd when it is a plain file that can be mapped, else opens it as a stream of
    // block_bytes windows; *seen receives the file's status as it was before it was read.
    // A failure notes its reason.
    [[nodiscard]] stream_status open(int fd, uint64_t block_bytes, struct stat* seen);
    // Opens fd as a stream, whatever it is.
    [[nodiscard]] stream_status open_stream(int fd, uint64_t block_bytes);

    // For a stream: at most `bytes` of its window in memory (see text_stream::limit_memory).
    void limit_memory(uint64_t bytes) { stream_.limit_memory(bytes); }
    // What a copy of a stretch of its window may hold in memory, as the window itself.
    [[nodiscard]] uint64_t memory_limit() const {
        return whole_ ? UINT64_MAX : stream_.memory_limit();
    }

    // Whether the one window is the whole text, there to be read again after the pass.
    [[nodiscard]] bool whole() const { return whole_; }
    [[nodiscard]] text_view window() const { return whole_ ? view_ : stream_.window(); }
    // The input's offset of window().data.
    [[nodiscard]] uint64_t offset() const { return whole_ ? 0 : stream_.offset(); }
    // True once the window reaches the input's end.
    [[nodiscard]] bool ended() const { return whole_ || stream_.ended(); }
    // Moves on, keeping the bytes from keep (inside the window, or its end); end: nothing
    // more to read. As text_stream::advance.
    [[nodiscard]] stream_status advance(const char* keep) {
        return whole_ ? stream_status::end : stream_.advance(keep);
    }
    // Reads what is left, so that a damaged compressed stream is still told and a writer into
    // a pipe is not cut off; ok or end when nothing failed.
    [[nodiscard]] stream_status drain();

  private:
    mapped_text mapped_;
    text_stream stream_;
    text_view view_{nullptr, 0};
    bool whole_ = false;
};

} // namespace qrix
