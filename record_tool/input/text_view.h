// A whole file seen as one read-only block of bytes followed by two zero bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

namespace qrix {

struct text_view {
    const char* data; // data[size] and data[size + 1] are zero bytes
    uint64_t size;
    // The bytes are a file's shared mapping, so pages given back are read again from the
    // file; bytes held in memory alone would be lost.
    bool file_backed = false;
};

// undecodable: a compressed file or stream that is damaged or cut short, or whose decoded
// copy could not be written. unmapped: a plain file that could not be mapped (an
// address-space limit, say), left for the caller to read as a stream.
enum class view_status { ok, unreadable, undecodable, out_of_memory, unmapped };

// What a view does with a plain file that refuses to be mapped: read it whole into memory,
// or leave it (unmapped) for a caller that can read it as a stream instead.
enum class unmappable { read_whole, leave };

// Owns the memory behind a view: a mapping, which it unmaps, or a block read into memory,
// which it frees. Move-only; an empty one owns nothing and views nothing.
class mapped_text {
  public:
    mapped_text() = default;
    mapped_text(mapped_text&& other) noexcept;
    mapped_text& operator=(mapped_text&& other) noexcept;
    mapped_text(const mapped_text&) = delete;
    mapped_text& operator=(const mapped_text&) = delete;
    ~mapped_text();

    [[nodiscard]] text_view view() const { return view_; }

    // Takes a block from mmap (mapped_bytes > 0, unmapped whole) or from malloc (0, freed).
    mapped_text(void* block, size_t mapped_bytes, text_view view)
        : block_(block), mapped_bytes_(mapped_bytes), view_(view) {}

  private:
    void release() noexcept;

    void* block_ = nullptr;
    size_t mapped_bytes_ = 0;
    text_view view_{nullptr, 0};
};

// Input view: the file mapped shared and read-only where it can be, else read whole. A
// compressed file or stream is decoded into an unlinked temporary file, which is viewed.
// seen, when given, receives the file's status as it was before it was viewed, from the
// same look that sized the view. A failure notes its reason for the diagnostic line.
[[nodiscard]] view_status view_input(int fd, mapped_text* out, struct stat* seen = nullptr,
                                     unmappable unmapped = unmappable::read_whole);

// List view: a private copy-on-write view; an LF is supplied after a last byte that is
// not an LF, so every line of a non-empty list ends with an LF followed by a zero byte.
// Its size counts the supplied LF.
[[nodiscard]] view_status view_list(int fd, mapped_text* out, struct stat* seen = nullptr);

} // namespace qrix
