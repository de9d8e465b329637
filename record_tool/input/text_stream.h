// A descriptor's text read in windows, for inputs that cannot be mapped whole: pipes, FIFOs,
// character devices, sockets, regular files that report no size, and compressed streams of
// any kind. Memory stays at a few blocks whatever the stream's length, growing only with the
// longest stretch a caller keeps across reads, and past a limit that stretch is in a file.
#pragma once
#include <cstdint>

#include "decoder.h"
#include "detect.h"
#include "owned_array.h"
#include "owned_fd.h"
#include "text_view.h"
#include "window_buffer.h"

namespace qrix {

enum class stream_status { ok, end, unreadable, undecodable, out_of_memory };

// True unless fd is a regular file that holds bytes, reports their size and is not
// compressed: that one is mapped whole, and anything else is read as a stream. False as well
// when fd cannot be examined, so that the mapped path reports the failure.
[[nodiscard]] bool read_as_stream(int fd);

// What a stream's buffer may hold in memory out of the run's memory room (see memory_room()):
// a sixteenth, half of the eighth that a filter run keeps free of its own arrays, so that the
// other half still takes the pages that pass through the page cache.
[[nodiscard]] constexpr uint64_t window_memory_bytes(uint64_t room) {
    return room / 16;
}

// What a stream's run may hold counted (its arrays, and its temporary files where TMPDIR lies
// in memory) out of its memory room until a filter policy sets its own limit: all but the
// eighth that the page cache keeps. A window past it ends the run out of memory, where a
// memory group would kill it.
[[nodiscard]] constexpr uint64_t stream_account_limit(uint64_t room) {
    return room - room / 8;
}

// Move-only. The window is the bytes held now, followed by two zero bytes; a zero byte inside
// it is data, told from the window's end by its position.
class text_stream {
  public:
    text_stream() = default;
    text_stream(text_stream&&) noexcept = default;
    text_stream& operator=(text_stream&&) noexcept = default;
    text_stream(const text_stream&) = delete;
    text_stream& operator=(const text_stream&) = delete;
    ~text_stream() = default;

    // Reads the stream's first bytes to detect its format and allocates the buffer once.
    // The first window holds those bytes of a plain stream, none of a compressed one.
    [[nodiscard]] stream_status open(int fd, uint64_t block_bytes);
    // At most `bytes` of the buffer stay in memory, and never less than its first size: a
    // window that outgrows them goes on in a temporary file (see window_buffer), which is
    // let go once the window is small again.
    void limit_memory(uint64_t bytes);
    [[nodiscard]] uint64_t memory_limit() const { return buf_.memory_limit(); }

    [[nodiscard]] text_view window() const { return {buf_.data(), used_}; }
    // Stream offset of window().data; a caller that keeps a stretch across advances finds
    // its place again by offset.
    [[nodiscard]] uint64_t offset() const { return offset_; }
    // True once a read met the stream's end: the window then reaches it. A window may reach
    // the end before that is known, and the next advance then ends.
    [[nodiscard]] bool ended() const { return ended_; }

    // Moves the bytes from keep (inside the window, or its end) to the buffer's start and
    // appends at least a block after them, and at least half as many bytes as it keeps, or
    // what is left of the stream: a caller that keeps a long stretch and searches it again
    // at every advance then searches each byte a few times, not once per block. end: nothing more
    // to read, and ended() is true. The window moves even when the status is not ok.
    [[nodiscard]] stream_status advance(const char* keep);

  private:
    [[nodiscard]] stream_status open_decoder(compressed::format kind);
    [[nodiscard]] uint64_t first_capacity() const;
    [[nodiscard]] bool make_room(uint64_t wanted);
    [[nodiscard]] stream_status fill(uint64_t wanted);
    [[nodiscard]] int64_t read_more(char* to, uint64_t n);
    [[nodiscard]] stream_status read_failure();
    void end_window();

    int fd_ = -1;
    uint64_t block_ = 0;
    window_buffer buf_; // cap_ bytes and the two zero bytes after the window
    uint64_t cap_ = 0;
    uint64_t used_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
    compressed::head head_{};
    owned_array<char> raw_; // the decoder's read buffer
    compressed::decoder_ptr decoder_;
};

} // namespace qrix
