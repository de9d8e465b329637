// The shared decoders on arbitrary bytes: no crash, no hang, and the same outcome whatever
// the sizes of the reads and of the buffers asked for. The first fuzz byte chooses the format
// (so that each decoder sees bytes its magic number would not let through), the second the
// read buffer's size, the third the size asked for at each read; the rest is the stream.
// Windows are capped at 1 MiB here and the output at 1 MiB, so that no input costs more
// memory or time than a small one.
//
// The rest is also compressed in the chosen format by the library that the programs link for
// it, with settings that the first byte's upper bits choose, and the decoder must give it back
// whole at both sizes of reads: arbitrary bytes alone would seldom reach the decoders' paths
// past a sound header.
#include <algorithm>
#include <bzlib.h>
#include <cstddef>
#include <cstdint>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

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

// Gzip through ISA-L, at its levels 0 to 3.
std::string gzip_form(const std::string& text, unsigned choice) {
    std::string out(text.size() * 2 + 1024, '\0');
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.gzip_flag = IGZIP_GZIP;
    stream.level = choice % 4;
    // The largest that any level takes, made once: the levels' own tables need no clearing.
    static std::string level_buf(ISAL_DEF_LVL3_DEFAULT, '\0');
    if (stream.level > 0) {
        stream.level_buf = reinterpret_cast<uint8_t*>(level_buf.data());
        stream.level_buf_size = static_cast<uint32_t>(level_buf.size());
    }
    stream.end_of_stream = 1;
    stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uint32_t>(text.size());
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<uint32_t>(out.size());
    check(isal_deflate_stateless(&stream) == COMP_OK, "isal_deflate_stateless");
    out.resize(stream.total_out);
    return out;
}

// Bzip2 through libbz2, with blocks of 100 to 900 kB.
std::string bzip2_form(const std::string& text, unsigned choice) {
    std::string out(text.size() + text.size() / 100 + 600, '\0');
    unsigned size = static_cast<unsigned>(out.size());
    check(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                   static_cast<unsigned>(text.size()), 1 + choice % 9, 0,
                                   0) == BZ_OK,
          "BZ2_bzBuffToBuffCompress");
    out.resize(size);
    return out;
}

// Xz through liblzma, at presets 0 and 1 (whose dictionaries fit the fuzz window), with each
// kind of check.
std::string xz_form(const std::string& text, unsigned choice) {
    static const lzma_check checks[] = {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64,
                                        LZMA_CHECK_SHA256};
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    size_t size = 0;
    check(lzma_easy_buffer_encode(choice % 2, checks[choice / 2 % 4], nullptr,
                                  reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                  reinterpret_cast<uint8_t*>(out.data()), &size,
                                  out.size()) == LZMA_OK,
          "lzma_easy_buffer_encode");
    out.resize(size);
    return out;
}

// Zstd through libzstd, at levels 1 to 4, with and without the content checksum.
std::string zstd_form(const std::string& text, unsigned choice) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    check(context != nullptr, "ZSTD_createCCtx");
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, static_cast<int>(1 + choice % 4));
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, static_cast<int>(choice / 4 % 2));
    const size_t size = ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
    ZSTD_freeCCtx(context);
    check(!ZSTD_isError(size), "ZSTD_compress2");
    out.resize(size);
    return out;
}

std::string compressed_form(format kind, const std::string& text, unsigned choice) {
    switch (kind) {
    case format::gzip:
        return gzip_form(text, choice);
    case format::bzip2:
        return bzip2_form(text, choice);
    case format::xz:
        return xz_form(text, choice);
    default:
        return zstd_form(text, choice);
    }
}

void put_stream(int fd, const char* bytes, size_t n) {
    check(ftruncate(fd, 0) == 0, "truncate");
    check(pwrite(fd, bytes, n, 0) == static_cast<ssize_t>(n), "write");
}

void check_round_trip(format kind, int fd, const std::string& text, size_t in_size,
                      size_t out_size) {
    const outcome back = decode(kind, fd, in_size, out_size);
    check(back.ok && back.text == text, "the compressed form decodes to the bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const format formats[] = {format::gzip, format::bzip2, format::xz, format::zstd};
    const format kind = formats[data[0] % 4];
    static const int fd = memfd_create("stream", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    const size_t n = size - 3;
    put_stream(fd, reinterpret_cast<const char*>(data + 3), n);
    const outcome small = decode(kind, fd, buffer_size(data[1]), buffer_size(data[2]));
    const outcome large = decode(kind, fd, 1 << 16, 1 << 16);
    const size_t common = std::min(small.text.size(), large.text.size());
    check(small.text.compare(0, common, large.text, 0, common) == 0, "same beginning");
    if (!small.capped && !large.capped) {
        check(small.ok == large.ok, "same outcome");
        // A failed stream may fail after more or less of its output, never with other bytes.
        if (small.ok) check(small.text == large.text, "same text");
    }
    if (n >= output_cap) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 3), n);
    const std::string stream = compressed_form(kind, text, data[0] / 4u);
    put_stream(fd, stream.data(), stream.size());
    check_round_trip(kind, fd, text, buffer_size(data[1]), buffer_size(data[2]));
    check_round_trip(kind, fd, text, 1 << 16, 1 << 16);
    return 0;
}
