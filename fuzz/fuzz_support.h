// What the harnesses share: views that end exactly where a view's promise ends, so that
// AddressSanitizer reports any read past them, and output streams gathered in memory.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytes_view.h"
#include "fuzz_check.h"
#include "out_stream.h"
#include "text_view.h"

namespace qrix::fuzz {

inline bool list_needs_lf(std::string_view bytes) {
    return !bytes.empty() && bytes.back() != '\n';
}

// The bytes, the LF that a list view supplies, and the two zero bytes, in a block of
// exactly that size.
inline text_view exact_view(std::string_view bytes, bool supply_lf) {
    const bool add_lf = supply_lf && list_needs_lf(bytes);
    const size_t size = bytes.size() + (add_lf ? 1 : 0);
    char* block = static_cast<char*>(std::malloc(size + 2));
    check(block != nullptr, "out of memory");
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    if (add_lf) block[bytes.size()] = '\n';
    block[size] = block[size + 1] = 0;
    return {block, size};
}

inline void free_exact_view(text_view view) {
    std::free(const_cast<char*>(view.data));
}

// view_from_bytes makes the same view as the exact one, in a block of its own.
inline void check_view_from_bytes(text_view exact, std::string_view bytes, bool supply_lf) {
    mapped_text owner;
    check(view_from_bytes(bytes.data(), bytes.size(), supply_lf, &owner) == view_status::ok,
          "view_from_bytes failed");
    const text_view made = owner.view();
    check(made.size == exact.size, "view_from_bytes: size");
    check(std::memcmp(made.data, exact.data, exact.size + 2) == 0, "view_from_bytes: bytes");
}

// An out_stream whose file lives in memory. The stream closes its own descriptor; the
// file stays readable through the first one.
struct memory_output {
    int fd;
    out_stream out;
};

inline void open_memory_output(memory_output* m, size_t requested) {
    m->fd = memfd_create("fuzz_output", 0);
    check(m->fd >= 0, "memfd_create failed");
    owned_file file(fdopen(dup(m->fd), "wb"));
    check(file != nullptr, "fdopen failed");
    check(m->out.open(std::move(file), requested), "out_stream::open failed");
}

inline std::string close_memory_output(memory_output* m) {
    check(m->out.finish(), "out_stream::finish reported a failed write");
    struct stat st;
    check(fstat(m->fd, &st) == 0, "fstat failed");
    std::string written(static_cast<size_t>(st.st_size), '\0');
    check(pread(m->fd, written.data(), written.size(), 0) == st.st_size, "read back failed");
    close(m->fd);
    return written;
}

// Gathering buffers from one byte up, so that the slow paths of out_stream (a drain in
// the middle of a row, a row longer than the buffer) are hit too, and now and then the
// size the programs use.
inline size_t buffer_size_for(uint8_t choice) {
    return choice % 4 == 0 ? size_t{1} << 20 : 1 + choice % 23;
}

} // namespace qrix::fuzz
