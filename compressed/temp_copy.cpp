/*
 * Turns a stream into a descriptor that reads as plain text from its start. open_text reads the
 * head and detects the format; plain input returns at once and no file is made. Otherwise it opens
 * the temporary file, decode_into sets up the buffers and the decoder, and copy_decoded fills the
 * file and rewinds it. Each failing step notes its reason before returning a status, so the
 * functions above it only pass the status on.
 */
#include "temp_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "base/diagnostic.h"
#include "base/progress_meter.h"
#include "decoder.h"
#include "fd_io.h"

namespace compressed {
namespace {

constexpr size_t read_block = 1 << 20;
constexpr size_t write_block = 4 << 20;

// An empty TMPDIR counts as unset.
const char* tmpdir_set() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

const char* temp_dir() {
    const char* dir = tmpdir_set();
    return dir != nullptr ? dir : "/tmp";
}

text_status decoding_failed(const decoder* d) {
    base::note_reason(decoder_reason(d));
    return decoder_failure(d) == failure::no_memory ? text_status::out_of_memory
                                                    : text_status::undecodable;
}

// Reads errno, so it must come straight after the call that failed.
text_status not_written() {
    note_temp_failure(errno);
    return text_status::unwritable;
}

// Fills the block before each write, so that the file is written in large pieces.
text_status copy_decoded(decoder* d, char* block, int to) {
    for (bool more = true; more;) {
        size_t used = 0;
        // A decoder may return less than was asked for, so reads repeat until the block is full or
        // the stream ends: 10 MiB of text goes out as 4, 4 and 2 MiB. After exactly 8 MiB the last
        // round writes nothing and succeeds.
        while (used < write_block) {
            const ssize_t got = decoder_read(d, block + used, write_block - used);
            if (got < 0) return decoding_failed(d);
            base::progress_at(decoder_bytes_read(d));
            if (got == 0) {
                more = false;
                break;
            }
            used += static_cast<size_t>(got);
        }
        // write_all also fails when write returns 0, which sets no errno; a stale value would then
        // be reported instead of a full disk.
        errno = 0;
        if (!write_all(to, block, used)) return not_written();
    }
    return lseek(to, 0, SEEK_SET) == 0 ? text_status::ok : not_written();
}

// The stream starts with the head: kept in the read buffer when it was consumed, else read
// again from offset 0.
text_status decode_into(int fd, format kind, const head& first, int to) {
    if (!first.consumed && lseek(fd, 0, SEEK_SET) != 0) {
        base::note_errno(errno);
        return text_status::unreadable;
    }
    // Declared before the decoder, so that the buffer it reads through is freed after it.
    const std::unique_ptr<char[]> in(new (std::nothrow) char[read_block]);
    const std::unique_ptr<char[]> out(new (std::nothrow) char[write_block]);
    if (in == nullptr || out == nullptr) {
        base::note_errno(ENOMEM);
        return text_status::out_of_memory;
    }
    const size_t kept = first.consumed ? first.size : 0;
    std::memcpy(in.get(), first.bytes, kept);
    const decoder_ptr d = decoder_open(kind, fd, in.get(), read_block, kept);
    if (d == nullptr) {
        base::note_errno(ENOMEM);
        return text_status::out_of_memory;
    }
    return copy_decoded(d.get(), out.get(), to);
}

} // namespace

// The static buffer outlives the call, and the next call overwrites it.
void note_temp_failure(int err) {
    // Room for a long folder name; a longer one is cut, never overrun.
    static char reason[1024];
    const char* dir = tmpdir_set();
    std::snprintf(reason, sizeof reason, "cannot write a temporary file in '%s'%s: %s",
                  dir != nullptr ? dir : "/tmp", dir != nullptr ? " (TMPDIR)" : "",
                  std::strerror(err != 0 ? err : ENOSPC));
    base::note_reason(reason);
}

// File systems without unnamed temporary files get a named one, unlinked at once.
int open_temp_file() {
    const char* dir = temp_dir();
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Kernels that do not know O_TMPFILE report EISDIR. Other errors, such as EACCES, would stop a
    // named file too.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = std::string(dir) + "/decoded-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) {
        // Noting the reason may change errno, which callers may still read.
        const int err = errno;
        note_temp_failure(err);
        errno = err;
    }
    return fd;
}

text_status open_text(int fd, bool seekable, text_source* out) {
    head first;
    if (!read_head(fd, seekable, &first)) {
        base::note_errno(errno);
        return text_status::unreadable;
    }
    const format kind = detect(first.bytes, first.size);
    if (kind == format::plain) {
        out->fd = fd;
        out->prefix_size = first.consumed ? first.size : 0;
        std::memcpy(out->prefix, first.bytes, out->prefix_size);
        return text_status::ok;
    }
    const int temp = open_temp_file();
    if (temp < 0) return text_status::unwritable;
    const text_status status = decode_into(fd, kind, first, temp);
    if (status != text_status::ok) {
        // The file has no name, so closing it also frees its disk space.
        close(temp);
        return status;
    }
    *out = {temp, {}, 0};
    return text_status::ok;
}

} // namespace compressed
