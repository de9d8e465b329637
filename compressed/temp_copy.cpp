/*
 * Turns a descriptor into one whose text can be mapped, decoding only when the first bytes
 * announce a compressed format. The head read for detection picks the path: plain input keeps its
 * own descriptor, while anything else runs through a decoder into a nameless temporary file. That
 * file is rewound before it is handed over, and closed here if decoding fails.
 */
#include "temp_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "decoder.h"
#include "fd_io.h"

namespace compressed {
namespace {

constexpr size_t read_block = 1 << 20;
constexpr size_t write_block = 4 << 20;

const char* temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Fills the block before each write, so that the file is written in large pieces.
text_status copy_decoded(decoder* d, char* block, int to) {
    for (bool more = true; more;) {
        size_t used = 0;
        while (used < write_block) {
            const ssize_t got = decoder_read(d, block + used, write_block - used);
            if (got == decoder_out_of_memory) return text_status::out_of_memory;
            if (got < 0) return text_status::undecodable;
            if (got == 0) {
                // Ends both loops, but the partly filled block is still written first: 5 MiB of
                // text goes out as 4 MiB, then 1 MiB.
                more = false;
                break;
            }
            used += static_cast<size_t>(got);
        }
        if (!write_all(to, block, used)) return text_status::unwritable;
    }
    return lseek(to, 0, SEEK_SET) == 0 ? text_status::ok : text_status::unwritable;
}

// The stream starts with the head: kept in the read buffer when it was consumed, else read
// again from offset 0.
text_status decode_into(int fd, format kind, const head& first, int to) {
    if (!first.consumed && lseek(fd, 0, SEEK_SET) != 0) return text_status::unreadable;
    const std::unique_ptr<char[]> in(new (std::nothrow) char[read_block]);
    const std::unique_ptr<char[]> out(new (std::nothrow) char[write_block]);
    if (in == nullptr || out == nullptr) return text_status::out_of_memory;
    const size_t kept = first.consumed ? first.size : 0;
    std::memcpy(in.get(), first.bytes, kept);
    // Declared after both buffers, so the decoder is destroyed before the memory it was given.
    const decoder_ptr d = decoder_open(kind, fd, in.get(), read_block, kept);
    if (d == nullptr) return text_status::out_of_memory;
    return copy_decoded(d.get(), out.get(), to);
}

} // namespace

// File systems without unnamed temporary files get a named one, unlinked at once.
int open_temp_file() {
    const char* dir = temp_dir();
    const int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors lead to the named file; any other, such as a missing directory, is
    // returned as -1 at once.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // mkostemp replaces the X's in place, so unlink sees the name actually created.
    std::string name = std::string(dir) + "/decoded-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    return named;
}

text_status open_text(int fd, bool seekable, text_source* out) {
    head first;
    if (!read_head(fd, seekable, &first)) return text_status::unreadable;
    const format kind = detect(first.bytes, first.size);
    if (kind == format::plain) {
        out->fd = fd;
        // A head that was not consumed can be read again from fd, so repeating it here would
        // double those bytes.
        out->prefix_size = first.consumed ? first.size : 0;
        std::memcpy(out->prefix, first.bytes, out->prefix_size);
        return text_status::ok;
    }
    const int temp = open_temp_file();
    if (temp < 0) return text_status::unwritable;
    const text_status status = decode_into(fd, kind, first, temp);
    if (status != text_status::ok) {
        close(temp);
        return status;
    }
    *out = {temp, {}, 0};
    return text_status::ok;
}

} // namespace compressed
