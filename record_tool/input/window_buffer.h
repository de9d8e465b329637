// The buffer under a stream's window. It is memory up to a limit; past it, it goes on as a
// shared mapping of an unlinked temporary file in TMPDIR (else /tmp), whose pages the kernel
// can write back and drop, where anonymous pages could only stay. A record longer than the
// run's memory then fills the disk, not the memory group that would end the run.
#pragma once
#include <cstdint>

#include "owned_array.h"
#include "scratch_file.h"

namespace qrix {

// Move-only: it owns the memory, or the file and its mapping.
class window_buffer {
  public:
    window_buffer() = default;
    window_buffer(window_buffer&& other) noexcept;
    window_buffer& operator=(window_buffer&& other) noexcept;
    window_buffer(const window_buffer&) = delete;
    window_buffer& operator=(const window_buffer&) = delete;
    ~window_buffer();

    // Sizes up to `bytes` are held in memory, larger ones in the file.
    void limit_memory(uint64_t bytes) { memory_limit_ = bytes; }
    [[nodiscard]] uint64_t memory_limit() const { return memory_limit_; }

    // Makes the buffer `size` bytes, keeping its first `kept` bytes: in memory when the size
    // is within the limit (a buffer in its file comes back to memory), else in the file.
    // False, with the buffer as it was and the reason noted for the diagnostic line, when
    // memory runs out or TMPDIR cannot take the file (its folder and the system's reason).
    [[nodiscard]] bool resize(uint64_t size, uint64_t kept);

    [[nodiscard]] char* data() const { return mapped_ != nullptr ? mapped_ : memory_.get(); }
    [[nodiscard]] bool in_file() const { return mapped_ != nullptr; }

    // Bytes [from, to) were written. Those of the file are handed to the disk as they come,
    // a few MiB at a time, so that the written pages become clean ones that the kernel may
    // drop: a memory group reclaims dirty pages only as fast as it writes them.
    void wrote(uint64_t from, uint64_t to);

  private:
    [[nodiscard]] bool resize_in_memory(uint64_t size, uint64_t kept);
    [[nodiscard]] bool resize_in_file(uint64_t size, uint64_t kept);
    [[nodiscard]] bool open_file();
    void drop_file() noexcept;

    owned_array<char> memory_;
    scratch_file file_;
    char* mapped_ = nullptr; // the file's mapping, mapped_size_ bytes: the whole file
    uint64_t mapped_size_ = 0;
    uint64_t memory_limit_ = UINT64_MAX;
    // Written bytes not yet handed to the disk, and those handed over last, which the next
    // hand-over waits for.
    uint64_t dirty_from_ = UINT64_MAX, dirty_to_ = 0;
    uint64_t sent_from_ = 0, sent_to_ = 0;
};

} // namespace qrix
