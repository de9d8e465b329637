#include "window_buffer.h"

#include "base/diagnostic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <utility>

#include "temp_copy.h"

namespace qrix {
namespace {

// Written bytes of the file are handed to the disk this many at a time, and the hand-over
// before waited for: at most two such pieces of the file are dirty or being written at once.
constexpr uint64_t writeback_bytes = uint64_t{8} << 20;

} // namespace

window_buffer::window_buffer(window_buffer&& other) noexcept
    : memory_(std::move(other.memory_)), file_(std::move(other.file_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)), memory_limit_(other.memory_limit_),
      dirty_from_(other.dirty_from_), dirty_to_(other.dirty_to_), sent_from_(other.sent_from_),
      sent_to_(other.sent_to_) {}

window_buffer& window_buffer::operator=(window_buffer&& other) noexcept {
    if (this != &other) {
        drop_file();
        memory_ = std::move(other.memory_);
        file_ = std::move(other.file_);
        mapped_ = std::exchange(other.mapped_, nullptr);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
        memory_limit_ = other.memory_limit_;
        dirty_from_ = other.dirty_from_;
        dirty_to_ = other.dirty_to_;
        sent_from_ = other.sent_from_;
        sent_to_ = other.sent_to_;
    }
    return *this;
}

window_buffer::~window_buffer() {
    drop_file();
}

bool window_buffer::resize(uint64_t size, uint64_t kept) {
    return size <= memory_limit_ ? resize_in_memory(size, kept) : resize_in_file(size, kept);
}

bool window_buffer::resize_in_memory(uint64_t size, uint64_t kept) {
    if (mapped_ == nullptr) {
        if (resize_array(&memory_, size)) return true;
        note_array_failure();
        return false;
    }
    owned_array<char> memory = allocate_array<char>(size);
    if (memory == nullptr) {
        note_array_failure();
        return false;
    }
    std::memcpy(memory.get(), mapped_, kept);
    drop_file();
    memory_ = std::move(memory);
    return true;
}

// The file's blocks are allocated before its pages are mapped: a page written past what the
// disk holds would end the run with a bus error instead of a message.
bool window_buffer::resize_in_file(uint64_t size, uint64_t kept) {
    if (size <= mapped_size_) return true;
    const bool opened = !file_.valid();
    if (opened && !open_file()) return false;
    // A file in memory is refused what does not fit beside the arrays.
    const int err = file_.count(size - mapped_size_)
                        ? posix_fallocate(file_.get(), static_cast<off_t>(mapped_size_),
                                          static_cast<off_t>(size - mapped_size_))
                        : ENOMEM;
    void* grown = MAP_FAILED;
    if (err != 0) {
        compressed::note_temp_failure(err);
    } else {
        // The file holds what the old mapping showed: the new one shows it too.
        grown = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file_.get(), 0);
        if (grown == MAP_FAILED) base::note_errno(errno);
    }
    if (grown == MAP_FAILED) {
        if (opened) file_ = scratch_file();
        return false;
    }
    if (opened) std::memcpy(grown, memory_.get(), kept);
    if (mapped_ != nullptr) munmap(mapped_, mapped_size_);
    mapped_ = static_cast<char*>(grown);
    mapped_size_ = size;
    if (opened) {
        memory_.reset();
        wrote(0, kept);
    }
    return true;
}

bool window_buffer::open_file() {
    file_ = open_scratch_file(); // which notes the reason when it fails
    dirty_from_ = UINT64_MAX;
    dirty_to_ = sent_from_ = sent_to_ = 0;
    return file_.valid();
}

void window_buffer::drop_file() noexcept {
    if (mapped_ != nullptr) munmap(mapped_, mapped_size_);
    mapped_ = nullptr;
    mapped_size_ = 0;
    file_ = scratch_file();
}

// A hand-over that fails changes nothing but how soon the kernel writes the pages itself; a
// system without one leaves that to the kernel.
void window_buffer::wrote([[maybe_unused]] uint64_t from, [[maybe_unused]] uint64_t to) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (mapped_ == nullptr || from >= to) return;
    dirty_from_ = std::min(dirty_from_, from);
    dirty_to_ = std::max(dirty_to_, to);
    if (dirty_to_ - dirty_from_ < writeback_bytes) return;
    const int fd = file_.get();
    if (sent_to_ > sent_from_)
        static_cast<void>(sync_file_range(
            fd, static_cast<off_t>(sent_from_), static_cast<off_t>(sent_to_ - sent_from_),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    static_cast<void>(sync_file_range(fd, static_cast<off_t>(dirty_from_),
                                      static_cast<off_t>(dirty_to_ - dirty_from_),
                                      SYNC_FILE_RANGE_WRITE));
    sent_from_ = dirty_from_;
    sent_to_ = dirty_to_;
    dirty_from_ = UINT64_MAX;
    dirty_to_ = 0;
#endif
}

} // namespace qrix
