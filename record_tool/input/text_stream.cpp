#include "text_stream.h"

#include "base/diagnostic.h"
#include "base/progress_meter.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "fd_io.h"
#include "temp_copy.h"

namespace qrix {
namespace {

stream_status no_memory() {
    base::note_errno(ENOMEM);
    return stream_status::out_of_memory;
}

// The decoders read the compressed stream in pieces of this size: one call per megabyte of
// compressed text, from a buffer small beside the decoded windows.
constexpr uint64_t raw_block = 1 << 20;

// Blocks larger than this would overflow the doubling of the buffer long before memory ran out.
[[maybe_unused]] constexpr uint64_t largest_block = uint64_t{1} << 40;

// A pipe's default 64 KiB makes the writer and this reader take turns for every few pages;
// a larger pipe lets each run longer. The kernel's limit for unprivileged users is 1 MiB by
// default, and a refusal changes nothing.
constexpr int pipe_bytes = 1 << 20;

void widen_pipe(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        static_cast<void>(fcntl(fd, F_SETPIPE_SZ, pipe_bytes));
}

} // namespace

bool read_as_stream(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return !S_ISDIR(st.st_mode);
    if (st.st_size == 0) return true;
    compressed::head first;
    if (!compressed::read_head(fd, true, &first)) return false;
    return compressed::detect(first.bytes, first.size) != compressed::format::plain;
}

// The head is read from the stream's position, which works for every kind of descriptor;
// its bytes open the window of a plain stream and the decoder's input of a compressed one.
stream_status text_stream::open(int fd, uint64_t block_bytes) {
    assert(buf_.data() == nullptr && block_bytes > 0 && block_bytes <= largest_block);
    fd_ = fd;
    block_ = block_bytes;
    widen_pipe(fd);
    cap_ = first_capacity();
    if (!buf_.resize(cap_ + 2, 0)) return stream_status::out_of_memory;
    if (!compressed::read_head(fd, false, &head_)) {
        base::note_errno(errno);
        return stream_status::unreadable;
    }
    const compressed::format kind = compressed::detect(head_.bytes, head_.size);
    if (kind != compressed::format::plain) return open_decoder(kind);
    std::memcpy(buf_.data(), head_.bytes, head_.size);
    used_ = head_.size;
    ended_ = head_.size < compressed::magic_size;
    end_window();
    return stream_status::ok;
}

stream_status text_stream::open_decoder(compressed::format kind) {
    raw_ = allocate_array<char>(raw_block);
    if (raw_ == nullptr) {
        note_array_failure();
        return stream_status::out_of_memory;
    }
    std::memcpy(raw_.get(), head_.bytes, head_.size);
    decoder_ = compressed::decoder_open(kind, fd_, raw_.get(), raw_block, head_.size);
    if (decoder_ == nullptr) return no_memory();
    end_window();
    return stream_status::ok;
}

stream_status text_stream::advance(const char* keep) {
    assert(buf_.data() != nullptr && keep >= buf_.data() && keep <= buf_.data() + used_);
    const uint64_t dropped = static_cast<uint64_t>(keep - buf_.data());
    used_ -= dropped;
    if (dropped > 0 && used_ > 0) {
        std::memmove(buf_.data(), keep, used_);
        buf_.wrote(0, used_);
    }
    offset_ += dropped;
    end_window();
    if (ended_) return stream_status::end;
    const uint64_t wanted = std::max(block_, used_ / 2);
    if (!make_room(wanted)) return stream_status::out_of_memory; // the buffer noted why
    return fill(wanted);
}

void text_stream::limit_memory(uint64_t bytes) {
    buf_.limit_memory(std::max(bytes, first_capacity() + 2));
}

// Two blocks, and the head fits a block of any size.
uint64_t text_stream::first_capacity() const {
    return 2 * block_ + compressed::magic_size;
}

// Doubling keeps the copies of a kept stretch that outgrows several buffers linear in its
// length. A buffer that went on in its file is back to its first size once the window fits it
// again: the windows after a long record are read into memory, not into the file.
bool text_stream::make_room(uint64_t wanted) {
    const bool back = buf_.in_file() && used_ + wanted <= first_capacity();
    uint64_t cap = back ? first_capacity() : cap_;
    while (cap - used_ < wanted)
        cap *= 2;
    if (cap == cap_) return true;
    if (!buf_.resize(cap + 2, used_)) return false;
    cap_ = cap;
    return true;
}

// A pipe hands over a little at a time: reads go on until what is wanted has come, so that
// the callers' walks and the moves of kept bytes are per block, not per read. Each read is
// told to the buffer at once, which hands a file's pages to the disk as they fill.
stream_status text_stream::fill(uint64_t wanted) {
    const uint64_t start = used_;
    stream_status status = stream_status::ok;
    while (used_ - start < wanted) {
        const int64_t got = read_more(buf_.data() + used_, cap_ - used_);
        if (got < 0) {
            status = read_failure();
            break;
        }
        if (got == 0) {
            ended_ = true;
            break;
        }
        used_ += static_cast<uint64_t>(got);
        buf_.wrote(used_ - static_cast<uint64_t>(got), used_);
    }
    end_window();
    base::progress_at(decoder_ != nullptr ? compressed::decoder_bytes_read(decoder_.get())
                                          : offset_ + used_);
    if (status == stream_status::ok && used_ == start) return stream_status::end;
    return status;
}

// Notes why a read failed, for the run's diagnostic line. A decoder that could not have its
// window is short of memory, not of a readable stream.
stream_status text_stream::read_failure() {
    if (decoder_ == nullptr) {
        base::note_errno(errno);
        return stream_status::unreadable;
    }
    base::note_reason(compressed::decoder_reason(decoder_.get()));
    return compressed::decoder_failure(decoder_.get()) == compressed::failure::no_memory
               ? stream_status::out_of_memory
               : stream_status::undecodable;
}

int64_t text_stream::read_more(char* to, uint64_t n) {
    if (decoder_ != nullptr) return compressed::decoder_read(decoder_.get(), to, n);
    return compressed::read_some(fd_, to, n);
}

void text_stream::end_window() {
    buf_.data()[used_] = 0;
    buf_.data()[used_ + 1] = 0;
}

} // namespace qrix
