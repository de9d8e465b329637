#include "detect.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace compressed {
namespace {

bool starts_with(const char* bytes, size_t n, const char* magic, size_t magic_n) {
    return n >= magic_n && std::memcmp(bytes, magic, magic_n) == 0;
}

// "BZh" and a block size digit are text that an ID list may begin with; a bzip2 stream is
// told apart by the magic of its first block, or of its end when it holds nothing.
bool starts_bzip2(const char* bytes, size_t n) {
    static const char block[] = "\x31\x41\x59\x26\x53\x59";
    static const char end[] = "\x17\x72\x45\x38\x50\x90";
    if (n < magic_size || !starts_with(bytes, n, "BZh", 3) || bytes[3] < '1' || bytes[3] > '9')
        return false;
    return std::memcmp(bytes + 4, block, 6) == 0 || std::memcmp(bytes + 4, end, 6) == 0;
}

// A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian).
bool starts_zstd(const char* bytes, size_t n) {
    if (starts_with(bytes, n, "\x28\xb5\x2f\xfd", 4)) return true;
    return n >= 4 && (static_cast<unsigned char>(bytes[0]) & 0xf0) == 0x50 &&
           std::memcmp(bytes + 1, "\x2a\x4d\x18", 3) == 0;
}

} // namespace

format detect(const char* bytes, size_t n) {
    if (starts_with(bytes, n, "\x1f\x8b", 2)) return format::gzip;
    if (starts_bzip2(bytes, n)) return format::bzip2;
    if (starts_with(bytes, n, "\xfd\x37\x7a\x58\x5a\x00", 6)) return format::xz;
    if (starts_zstd(bytes, n)) return format::zstd;
    return format::plain;
}

// A pipe may hand over the first bytes a few at a time.
bool read_head(int fd, bool seekable, head* out) {
    out->size = 0;
    out->consumed = !seekable;
    while (out->size < magic_size) {
        char* to = out->bytes + out->size;
        const size_t want = magic_size - out->size;
        const ssize_t got =
            seekable ? pread(fd, to, want, static_cast<off_t>(out->size)) : read(fd, to, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        out->size += static_cast<size_t>(got);
    }
    return true;
}

} // namespace compressed
