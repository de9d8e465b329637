// The shared decoders on arbitrary bytes: no crash, no hang, and the same outcome whatever
// the sizes of the reads and of the buffers asked for. The first fuzz byte chooses the format
// (so that each decoder sees bytes its magic number would not let through), the second the
// read buffer's size, the third the size asked for at each read; the rest is the stream.
// Windows are capped at 1 MiB here and the output at 1 MiB, so that no input costs more
// memory or time than a small one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "decoder.h"
#include "fuzz_check.h"

using namespace compressed;

namespace {

constexpr unsigned fuzz_window_log = 20;
constexpr size_t output_cap = 1 << 20;

// Mostly 1 to 17 bytes; now and then a few hundred, or a large block.
size_t buffer_size(uint8_t choice) {
    if (choice < 0xc0) return 1 + choice % 17;
    return choice < 0xf0 ? 18 + choice % 300 : 1 << 16;
}

struct outcome {
    bool ok;     // the stream ended well (false also when the output cap was reached)
    bool capped; // the output cap was reached first
    std::string text;
};

outcome decode(format kind, int fd, size_t in_size, size_t out_size) {
    check(lseek(fd, 0, SEEK_SET) == 0, "rewind");
    std::string buf(in_size, '\0'), out(out_size, '\0');
    decoder_ptr d = decoder_open(kind, fd, buf.data(), in_size, 0, fuzz_window_log);
    check(d != nullptr, "decoder_open");
    outcome result{false, false, ""};
    while (result.text.size() < output_cap) {
        const ssize_t got = decoder_read(d.get(), out.data(), out_size);
        if (got <= 0) {
            result.ok = got == 0;
            return result;
        }
        check(static_cast<size_t>(got) <= out_size, "no more than asked for");
        result.text.append(out.data(), static_cast<size_t>(got));
    }
    result.capped = true;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const format formats[] = {format::gzip, format::bzip2, format::xz, format::zstd};
    const format kind = formats[data[0] % 4];
    static const int fd = memfd_create("stream", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    check(ftruncate(fd, 0) == 0, "truncate");
    const size_t n = size - 3;
    check(pwrite(fd, data + 3, n, 0) == static_cast<ssize_t>(n), "write");
    const outcome small = decode(kind, fd, buffer_size(data[1]), buffer_size(data[2]));
    const outcome large = decode(kind, fd, 1 << 16, 1 << 16);
    if (small.capped || large.capped) {
        const size_t common = std::min(small.text.size(), large.text.size());
        check(small.text.compare(0, common, large.text, 0, common) == 0, "same beginning");
        return 0;
    }
    check(small.ok == large.ok, "same outcome");
    // A failed stream may fail after more or less of its output, never with other bytes.
    if (small.ok) check(small.text == large.text, "same text");
    const size_t common = std::min(small.text.size(), large.text.size());
    check(small.text.compare(0, common, large.text, 0, common) == 0, "same beginning");
    return 0;
}
