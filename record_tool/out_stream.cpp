#include "out_stream.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qrix {
namespace {

// Bytes at least this many go straight from the view to the file: copying them into the
// buffer first would only cost time and touch memory.
constexpr size_t direct_write = 64 << 10;

} // namespace

bool out_init(out_stream* out, FILE* file, size_t requested) {
    // This buffer of the requested size is the stream's buffer; a second one inside the
    // library would copy every byte once more.
    setvbuf(file, nullptr, _IONBF, 0);
    *out = {file, static_cast<char*>(malloc(requested)), 0, requested, false};
    return out->buf != nullptr;
}

void out_drain(out_stream* out) {
    if (out->used > 0 && fwrite(out->buf, 1, out->used, out->file) != out->used) out->failed = true;
    out->used = 0;
}

void out_write_slow(out_stream* out, const char* bytes, size_t n) {
    out_drain(out);
    if (n >= out->cap || n >= direct_write) {
        // Large records go straight from the view to the file, never through the buffer.
        if (fwrite(bytes, 1, n, out->file) != n) out->failed = true;
        return;
    }
    memcpy(out->buf, bytes, n);
    out->used = n;
}

void out_length_row_end(out_stream* out, uint64_t length) {
    char digits[24];
    digits[0] = '\t';
    char* end = std::to_chars(digits + 1, digits + sizeof digits - 1, length).ptr;
    *end++ = '\n';
    out_write(out, digits, static_cast<size_t>(end - digits));
}

bool out_finish(out_stream* out) {
    out_drain(out);
    if (fflush(out->file) != 0 || ferror(out->file)) out->failed = true;
    if (fclose(out->file) != 0) out->failed = true;
    out->file = nullptr;
    free(out->buf);
    out->buf = nullptr;
    return !out->failed;
}

} // namespace qrix
