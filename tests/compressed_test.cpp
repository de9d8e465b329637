// The shared decoders on their own: detection by content, every format and multi-part form
// decoded whole at every split of reads, every cut and every damaged check an error, the
// window cap, and the decoded temporary file that qrix views.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "compressed_fixtures.h"
#include "decoder.h"
#include "piece_pipe.h"
#include "temp_copy.h"

using namespace compressed;
using namespace fixtures;

namespace {

// Descriptor of a regular file in memory holding the bytes, read from its start.
class file_of {
  public:
    explicit file_of(const std::string& bytes) : fd_(memfd_create("in", MFD_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    }
    ~file_of() { close(fd_); }
    file_of(const file_of&) = delete;
    file_of& operator=(const file_of&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

struct decoded {
    bool ok;
    std::string text; // what was decoded before the end or the failure
};

// Decodes a stream of the given kind read from fd, reading at most in_size bytes at a time and
// asking for out_size.
decoded decode_fd(int fd, format kind, size_t in_size, size_t out_size) {
    std::string buf(in_size, '\0'), out(out_size, '\0');
    decoder_ptr d = decoder_open(kind, fd, buf.data(), in_size, 0);
    EXPECT_NE(d, nullptr);
    decoded result{false, ""};
    for (;;) {
        const ssize_t got = decoder_read(d.get(), out.data(), out_size);
        if (got <= 0) {
            result.ok = got == 0;
            return result;
        }
        EXPECT_LE(static_cast<size_t>(got), out_size);
        result.text.append(out.data(), static_cast<size_t>(got));
    }
}

// Decodes the bytes from a regular file, as decode_fd does.
decoded decode(const std::string& bytes, size_t in_size, size_t out_size) {
    const file_of file(bytes);
    const format kind = detect(bytes.data(), bytes.size());
    EXPECT_NE(kind, format::plain);
    if (kind == format::plain) return {false, ""};
    return decode_fd(file.fd(), kind, in_size, out_size);
}

TEST(Detect, ByMagicBytesOnly) {
    struct detect_case {
        const char* name;
        std::string bytes;
        format expected;
    };
    const std::string bz = bzip2("x\n");
    const detect_case cases[] = {
        {"gzip", gzip("x\n"), format::gzip},
        {"bzip2_block", bz, format::bzip2},
        {"bzip2_empty_stream", bzip2(""), format::bzip2},
        {"xz", xz("x\n"), format::xz},
        {"zstd", zstd("x\n"), format::zstd},
        {"zstd_skippable_first", zstd_skippable(0, 3) + zstd("x\n"), format::zstd},
        {"zstd_skippable_last_kind", zstd_skippable(15, 0), format::zstd},
        {"empty", "", format::plain},
        {"fasta", ">a\nAC\n", format::plain},
        {"gzip_first_byte_only", "\x1f", format::plain},
        {"list_starting_like_bzip2", "BZh1\nBZh2\n", format::plain},
        {"bzip2_header_only", bz.substr(0, 4), format::plain},
        {"bzip2_block_magic_cut", bz.substr(0, 9), format::plain},
        {"bzip2_level_zero", "BZh0" + bz.substr(4), format::plain},
        {"xz_magic_cut", "\xfd\x37\x7a\x58\x5a", format::plain},
        {"zstd_magic_cut", "\x28\xb5\x2f", format::plain},
        {"not_skippable", "\x60\x2a\x4d\x18\0\0\0\0"s, format::plain},
    };
    for (const detect_case& c : cases)
        EXPECT_EQ(detect(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

TEST(Decoder, EveryToolsOutputAtEverySplitOfReads) {
    const std::string text = wrapped_fasta(60, 5);
    for (const compressor& c : compressors()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = compress(c, text);
        for (const size_t in_size : {size_t{1}, size_t{3}, size_t{64}, size_t{1} << 16}) {
            for (const size_t out_size : {size_t{1}, size_t{7}, size_t{1} << 16}) {
                SCOPED_TRACE(std::to_string(in_size) + " in, " + std::to_string(out_size) + " out");
                const decoded d = decode(bytes, in_size, out_size);
                EXPECT_TRUE(d.ok);
                EXPECT_EQ(first_difference(d.text, text), "");
            }
        }
    }
}

// Streams, members and frames back to back, padding where the format allows it, and empty
// parts; pbzip2 and pzstd write such files of themselves from inputs that are larger.
TEST(Decoder, EveryValidFormWhole) {
    const std::string a = wrapped_fasta(30, 6), b = wrapped_fasta(30, 7);
    const std::string large = wrapped_fasta(3000, 8);
    struct form {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const form forms[] = {
        {"gzip_members", cat(gzip(a), gzip(""), gzip(b)), a + b},
        {"gzip_zero_padding", cat(gzip(a), std::string(5, '\0')), a},
        {"bzip2_streams", cat(bzip2(a), bzip2(""), bzip2(b)), a + b},
        {"bzip2_empty", bzip2(""), ""},
        {"pbzip2_streams", run_tool("pbzip2", {"-c", "-b1", "-p2"}, large), large},
        {"xz_streams_padded", cat(xz(a), std::string(4, '\0'), xz(b), std::string(8, '\0')), a + b},
        {"xz_empty", xz(""), ""},
        {"xz_no_check", run_tool("xz", {"-c", "--check=none"}, a), a},
        {"xz_crc32", run_tool("xz", {"-c", "--check=crc32"}, a), a},
        {"zstd_frames", cat(zstd(a), zstd(""), zstd(b)), a + b},
        {"zstd_skippable_frames",
         cat(zstd_skippable(0, 10), zstd(a), zstd_skippable(7, 0), zstd(b), zstd_skippable(15, 3)),
         a + b},
        {"zstd_only_skippable", zstd_skippable(2, 5), ""},
        {"zstd_no_checksum", run_tool("zstd", {"-c", "-q", "--no-check"}, a), a},
        {"pzstd_frames", run_tool("pzstd", {"-c", "-q", "-p", "2", "-1"}, large + large),
         large + large},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.name);
        for (const size_t in_size : {size_t{2}, size_t{1} << 16}) {
            const decoded d = decode(f.bytes, in_size, 4096);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(first_difference(d.text, f.text), "");
        }
    }
}

// Every cut of a single stream fails, and what came out before is the text's beginning.
TEST(Decoder, EveryCutFails) {
    const std::string text = wrapped_fasta(8, 9);
    for (const char* format_name : {"gzip", "bzip2", "xz", "zstd"}) {
        SCOPED_TRACE(format_name);
        const compressor& c =
            *std::find_if(compressors().begin(), compressors().end(),
                          [&](const compressor& x) { return x.name == std::string(format_name); });
        const std::string bytes = compress(c, text);
        for (size_t cut = magic_size; cut < bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            for (const size_t in_size : {size_t{5}, size_t{4096}}) {
                const decoded d = decode(bytes.substr(0, cut), in_size, 512);
                EXPECT_FALSE(d.ok);
                EXPECT_EQ(text.substr(0, d.text.size()), d.text);
            }
        }
    }
}

uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xffffffff;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string little_endian(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The xz stream with the dictionary size of its first block's LZMA2 filter set to the code
// given (38: 2 GiB, 39: 3 GiB), the block header's CRC-32 made right again.
std::string xz_with_dictionary(const std::string& stream, char code) {
    std::string bytes = stream;
    const size_t header = 12, header_size = (static_cast<unsigned char>(bytes[header]) + 1) * 4u;
    EXPECT_EQ(bytes.substr(header + 1, 3), "\x00\x21\x01"s) << "xz wrote another block header";
    bytes[header + 4] = code;
    const size_t crc_at = header + header_size - 4;
    return cat(bytes.substr(0, crc_at),
               little_endian(crc32_of(bytes.substr(header, crc_at - header)), 4),
               bytes.substr(crc_at + 4));
}

// The zstd frame of a pipe (which holds a window descriptor and no content size) given the
// window descriptor byte and the content size.
std::string zstd_with_window(const std::string& frame, char window, uint64_t content_size) {
    const unsigned char descriptor = static_cast<unsigned char>(frame[4]);
    EXPECT_EQ(descriptor & 0xe3, 0) << "zstd wrote another frame header";
    const char with_size = static_cast<char>(0x80 | (descriptor & 0x04));
    return cat(frame.substr(0, 4), std::string(1, with_size), std::string(1, window),
               little_endian(content_size, 4), frame.substr(6));
}

constexpr char gzip_fhcrc = 0x02, gzip_fextra = 0x04, gzip_fname = 0x08, gzip_fcomment = 0x10;

// The header of a gzip member (written without optional fields) given the optional fields
// that flags name, each field_size bytes or more: two subfields in the extra field, a file
// name, a comment, and the CRC of the header before it.
std::string header_with_fields(const std::string& member, char flags, size_t field_size) {
    std::string header = member.substr(0, 10);
    EXPECT_EQ(header[3], 0) << "gzip wrote optional header fields";
    header[3] = flags;
    if (flags & gzip_fextra) {
        const std::string extra = cat("AB", little_endian(field_size, 2),
                                      std::string(field_size, 'x'), "CD", little_endian(0, 2));
        header += cat(little_endian(extra.size(), 2), extra);
    }
    if (flags & gzip_fname) header += cat(std::string(field_size, 'n'), ".fa\0"s);
    if (flags & gzip_fcomment) header += cat(std::string(field_size, 'c'), " comment\0"s);
    if (flags & gzip_fhcrc) header += little_endian(crc32_of(header) & 0xffff, 2);
    return header;
}

// Decodes the bytes as two reads, split at `at`.
decoded decode_split(const std::string& bytes, size_t at) {
    const piece_pipe pipe(piece_pipe::cut(bytes, {at}));
    return decode_fd(pipe.read_end(), format::gzip, 1 << 16, 4096);
}

// The optional fields of a gzip header, each alone and all together, split into two reads at
// every byte of the header and into reads of one byte; fields longer than the read buffer
// too. With a wrong header CRC, every split fails.
TEST(Decoder, GzipHeaderFieldsAtEverySplit) {
    const std::string text = wrapped_fasta(3, 11);
    const std::string member = gzip(text), data = member.substr(10);
    const char all = gzip_fextra | gzip_fname | gzip_fcomment | gzip_fhcrc;
    for (const char flags : {gzip_fextra, gzip_fname, gzip_fcomment, gzip_fhcrc, all}) {
        for (const size_t field_size : {size_t{1}, size_t{5000}}) {
            SCOPED_TRACE(
                cat("flags ", std::to_string(flags), ", fields of ", std::to_string(field_size)));
            const std::string header = header_with_fields(member, flags, field_size);
            const std::string bytes = header + data;
            for (const size_t in_size : {size_t{1}, size_t{4096}}) {
                const decoded d = decode(bytes, in_size, 512);
                EXPECT_TRUE(d.ok);
                EXPECT_EQ(d.text, text);
            }
            if (field_size > 1) continue; // every split of the short header shows the same
            std::string bad_crc = bytes;
            if (flags & gzip_fhcrc) bad_crc[header.size() - 1] ^= 0x40;
            for (size_t at = 1; at <= header.size(); ++at) {
                SCOPED_TRACE(at);
                const decoded d = decode_split(bytes, at);
                EXPECT_TRUE(d.ok);
                EXPECT_EQ(d.text, text);
                if (flags & gzip_fhcrc) {
                    EXPECT_FALSE(decode_split(bad_crc, at).ok);
                }
            }
        }
    }
}

// Bytes after the end that the format does not allow, broken checks and sizes, and windows
// beyond the cap.
TEST(Decoder, DamagedOrOversizedStreamsFail) {
    const std::string text = wrapped_fasta(20, 10);
    const std::string gz = gzip(text), bz = bzip2(text), x = xz(text), zs = zstd(text);
    const std::string piped_zstd = zstd(text); // from a pipe, as run_tool feeds the tool
    struct bad {
        const char* name;
        std::string bytes;
    };
    const bad cases[] = {
        {"gzip_checksum", with_bad_checksum("gzip", gz)},
        {"gzip_length", with_byte_flipped(gz, gz.size() - 3)},
        {"gzip_garbage", cat(gz, "garbage\n")},
        {"gzip_padding_then_garbage", cat(gz, std::string(3, '\0'), "x")},
        {"bzip2_checksum", with_bad_checksum("bzip2", bz)},
        {"bzip2_stream_checksum", with_byte_flipped(bz, bz.size() - 2)},
        {"bzip2_garbage", cat(bz, "garbage\n")},
        {"bzip2_zero_padding", cat(bz, std::string(4, '\0'))},
        {"bzip2_second_stream_header_only", cat(bz, "BZh9")},
        {"xz_checksum", with_bad_checksum("xz", x)},
        {"xz_index", with_byte_flipped(x, xz_check_end(x) + 2)},
        {"xz_footer", with_byte_flipped(x, x.size() - 5)},
        {"xz_garbage", cat(x, "garbage\n")},
        {"xz_padding_not_in_fours", cat(x, std::string(3, '\0'))},
        {"xz_dictionary_beyond_cap", xz_with_dictionary(x, 39)},
        {"zstd_checksum", with_bad_checksum("zstd", zs)},
        {"zstd_garbage", cat(zs, "garbage\n")},
        {"zstd_zero_padding", cat(zs, std::string(4, '\0'))},
        {"zstd_skippable_cut", cat(zs, zstd_skippable(1, 10).substr(0, 12))},
        // The magic number of the library's first, long obsolete frames.
        {"zstd_legacy_frame_after", cat(zs, std::string("\x27\xb5\x2f\xfd\0\0\0\0\0", 9))},
        // A frame that needs a dictionary, whose bytes after the magic number would also
        // read as a whole skippable frame.
        {"zstd_frame_needing_a_dictionary",
         std::string("\x28\xb5\x2f\xfd\x52\x2a\x4d\x18\x02\0\0\0\x52\x02", 14)},
        {"zstd_content_size", zstd_with_window(piped_zstd, '\x58', text.size() + 1)},
        {"zstd_window_beyond_cap", zstd_with_window(piped_zstd, '\xa9', text.size())},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.name);
        // However the stream is split into reads.
        EXPECT_FALSE(decode(c.bytes, 4096, 4096).ok);
        EXPECT_FALSE(decode(c.bytes, 4, 3).ok);
    }
    // The cap itself, and the first zstd frame made right, are accepted.
    const std::string at_cap[] = {zstd_with_window(piped_zstd, '\x58', text.size()),
                                  zstd_with_window(piped_zstd, '\xa8', text.size()),
                                  xz_with_dictionary(x, 38)};
    for (const std::string& bytes : at_cap) {
        const decoded d = decode(bytes, 4096, 4096);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.text, text);
    }
}

std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(got));
    return out;
}

class OpenText : public ::testing::Test {
  protected:
    void TearDown() override { restore_tmpdir(); }
    void restore_tmpdir() {
        if (old_tmpdir_.has_value())
            setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    void use_tmpdir(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR"); old != nullptr && !old_tmpdir_)
            old_tmpdir_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    std::optional<std::string> old_tmpdir_;
};

TEST_F(OpenText, PlainFileIsLeftInPlace) {
    const file_of file(">a\nAC\n");
    text_source source;
    ASSERT_EQ(open_text(file.fd(), true, &source), text_status::ok);
    EXPECT_EQ(source.fd, file.fd());
    EXPECT_EQ(source.prefix_size, 0u);
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 0);
}

TEST_F(OpenText, PlainPipeHandsBackWhatDetectionRead) {
    for (const std::string& text : {""s, ">a\n"s, ">a\nACGTACGT\n>b\n"s}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        text_source source;
        ASSERT_EQ(open_text(fds[0], false, &source), text_status::ok);
        EXPECT_EQ(source.fd, fds[0]);
        EXPECT_EQ(cat(std::string(source.prefix, source.prefix_size), read_fd(fds[0])), text);
        close(fds[0]);
    }
}

// The decoded copy is an unlinked file in TMPDIR, read from its start.
TEST_F(OpenText, CompressedBecomesAnUnlinkedDecodedFile) {
    scratch_dir tmp;
    const std::string text = wrapped_fasta(40, 11);
    for (const compressor& c : compressors()) {
        SCOPED_TRACE(c.name);
        const file_of file(compress(c, text));
        text_source source;
        use_tmpdir(tmp.path);
        const text_status status = open_text(file.fd(), true, &source);
        restore_tmpdir();
        ASSERT_EQ(status, text_status::ok);
        EXPECT_NE(source.fd, file.fd());
        struct stat st, dir;
        ASSERT_EQ(fstat(source.fd, &st), 0);
        ASSERT_EQ(stat(tmp.path.c_str(), &dir), 0);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_EQ(st.st_dev, dir.st_dev);
        EXPECT_EQ(folder_contents(tmp.path).size(), 0u);
        EXPECT_EQ(first_difference(read_fd(source.fd), text), "");
        close(source.fd);
    }
}

TEST_F(OpenText, FailuresAreReported) {
    const std::string text = wrapped_fasta(40, 12);
    const std::string gz = gzip(text);
    scratch_dir tmp;
    use_tmpdir(tmp.path);
    text_source source;
    {
        const file_of damaged(with_bad_checksum("gzip", gz));
        EXPECT_EQ(open_text(damaged.fd(), true, &source), text_status::undecodable);
    }
    const file_of file(gz);
    use_tmpdir(tmp / "missing");
    EXPECT_EQ(open_text(file.fd(), true, &source), text_status::unwritable);
    // A file size limit fails the writes as a full disk does.
    use_tmpdir(tmp.path);
    struct rlimit old_limit, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    limit = old_limit;
    limit.rlim_cur = 4096;
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const text_status limited = open_text(file.fd(), true, &source);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(limited, text_status::unwritable);
}

} // namespace
