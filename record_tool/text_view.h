// A whole file seen as one read-only block of bytes followed by two zero bytes.
#pragma once
#include <cstdint>

namespace qrix {
struct text_view {
    const char* data; // data[size] and data[size + 1] are zero bytes
    uint64_t size;
};

// undecodable: a compressed file or stream that is damaged or cut short, or whose decoded
// copy could not be written.
enum class view_status { ok, unreadable, undecodable, out_of_memory };

// Input view: the file mapped shared and read-only where it can be, else read whole. A
// compressed file or stream is decoded into an unlinked temporary file, which is viewed.
view_status view_input(int fd, text_view* out);

// List view: a private copy-on-write view; an LF is supplied after a last byte that is
// not an LF, so every line of a non-empty list ends with an LF followed by a zero byte.
// Its size counts the supplied LF.
view_status view_list(int fd, text_view* out);

// Builds a view from a block of bytes held in memory (tests and fuzz harnesses).
// Views live until the process ends; only these copies are released, by view_free_bytes.
view_status view_from_bytes(const char* bytes, uint64_t size, bool supply_lf, text_view* out);
void view_free_bytes(text_view* view);

} // namespace qrix
