// parvel on compressed input: every format and multi-part form, from files and pipes, against
// the plain run on the decompressed text; and every way such input can be cut short, damaged
// or followed by other bytes. Gzip's header fields, members and BGZF blocks are taken apart
// closely. The compressed fixtures are made by each format's own tools, implementations
// independent of the libraries parvel links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "compressed_fixtures.h"
#include "linearize.h"
#include "linearize_bytes.h"
#include "messages.h"
#include "piece_pipe.h"
#include "run_program.h"

using namespace parvel;
using namespace fixtures;

namespace {

using namespace std::string_literals;

const std::string gzip_program = find_on_path("gzip");

// One gzip member of text, without a file name or time stamp in its header.
std::string gzip_member(const std::string& text, const std::string& level = "-6") {
    scratch_dir dir;
    const run_result r = run_program_piped(gzip_program, {"-c", "-n", level}, dir.path, text);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string little_endian(unsigned value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// A BGZF block: gzip's own member for the bytes, its header given the extra field "BC" that
// holds the block's size less one.
std::string bgzf_block(const std::string& bytes) {
    const std::string plain = gzip_member(bytes);
    EXPECT_EQ(plain[3], 0) << "gzip wrote header fields beyond the fixed ten bytes";
    const std::string deflated = plain.substr(10, plain.size() - 18);
    const std::string trailer = plain.substr(plain.size() - 8);
    const unsigned size = static_cast<unsigned>(10 + 2 + 6 + deflated.size() + 8);
    return cat("\x1f\x8b\x08\x04"s, std::string(4, '\0'), "\x00\xff"s, little_endian(6, 2), "BC",
               little_endian(2, 2), little_endian(size - 1, 2), deflated, trailer);
}

unsigned crc32_of(const std::string& bytes) {
    unsigned crc = 0xffffffff;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// gzip's member for the text, its header given a file name, a comment and the header's own
// CRC, the optional fields that a compressed file's header may carry.
std::string member_with_named_header(const std::string& text) {
    const std::string plain = gzip_member(text);
    std::string header = cat(plain.substr(0, 10), "in.fa\0"s, "made by a test\0"s);
    header[3] = 0x02 | 0x08 | 0x10;
    header += little_endian(crc32_of(header) & 0xffff, 2);
    return cat(header, plain.substr(10));
}

// The text in BGZF blocks of at most block bytes, ended by the empty block that marks the end.
std::string bgzf(const std::string& text, size_t block) {
    std::string out;
    for (size_t at = 0; at < text.size(); at += block)
        out += bgzf_block(text.substr(at, block));
    return out + bgzf_block("");
}

class ParvelGzip : public ::testing::Test {
  protected:
    void SetUp() override {
        if (gzip_program.empty()) GTEST_SKIP() << "no gzip program to make the fixtures";
    }

    // parvel on the bytes, from a file or a pipe; its output file is kept in output_.
    run_result parvel(const std::string& bytes, bool piped, const std::string& name = "in.gz") {
        std::filesystem::remove(dir_ / "out.fa");
        run_result r;
        if (piped) {
            r = run_program_piped(PARVEL_PATH, {"/dev/stdin", "out.fa"}, dir_.path, bytes);
        } else {
            write_file(dir_ / name, bytes);
            r = run_program(PARVEL_PATH, {name, "out.fa"}, dir_.path);
            std::filesystem::remove(dir_ / name);
        }
        output_ = read_file(dir_ / "out.fa");
        return r;
    }

    // What the plain run gives on the text.
    std::string plain_output(const std::string& text) {
        const run_result r = parvel(text, false, "plain.fa");
        EXPECT_EQ(r.status, 0);
        return output_;
    }

    scratch_dir dir_;
    std::string output_;
};

struct gzip_case {
    const char* name;
    std::string text;  // what the input decompresses to
    std::string bytes; // the input
};

TEST_F(ParvelGzip, GivesThePlainRunsOutput) {
    const std::string small = wrapped_fasta(40, 1), large = wrapped_fasta(8000, 2);
    // A member boundary inside a sequence line, and one inside a header line.
    const size_t in_sequence = small.find('\n', small.find("\tprotein 20")) + 30;
    const size_t in_header = small.find("protein 30");
    const std::string a = small.substr(0, in_sequence), b = small.substr(in_sequence);
    const std::string c = small.substr(0, in_header), d = small.substr(in_header);
    const gzip_case cases[] = {
        {"single_member", small, gzip_member(small)},
        {"fastest_level", small, gzip_member(small, "-1")},
        {"larger_than_a_block", large, gzip_member(large)},
        {"members_split_in_a_sequence", small, cat(gzip_member(a), gzip_member(b))},
        {"members_split_in_a_header", small, cat(gzip_member(c), gzip_member(d))},
        {"many_members", large,
         cat(gzip_member(large.substr(0, 300000)), gzip_member(large.substr(300000, 2)),
             gzip_member(large.substr(300002)))},
        {"named_header", small, member_with_named_header(small)},
        {"bgzf", small, bgzf(small, 1000)},
        {"bgzf_larger_than_a_block", large, bgzf(large, 65280)},
        {"empty_member", "", gzip_member("")},
        {"empty_member_between", small, cat(gzip_member(a), gzip_member(""), gzip_member(b))},
        {"zero_padding_after", small, cat(gzip_member(small), std::string(700, '\0'))},
        {"crlf_and_zero_bytes", ">a\r\nAC\r\nG\0T\r\n>b\nTT"s,
         gzip_member(">a\r\nAC\r\nG\0T\r\n>b\nTT"s)},
    };
    for (const gzip_case& each : cases) {
        SCOPED_TRACE(each.name);
        // The fixture itself is sound: gzip reads it back as the text.
        scratch_dir scratch;
        const run_result check = run_program_piped(gzip_program, {"-dc"}, scratch.path, each.bytes);
        ASSERT_EQ(check.status, 0) << check.err;
        ASSERT_TRUE(check.out == each.text);
        const std::string expected = plain_output(each.text);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "from a pipe" : "from a file");
            const run_result r = parvel(each.bytes, piped);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(first_difference(output_, expected), "");
        }
    }
}

// The magic number decides, not the name.
TEST_F(ParvelGzip, DetectedByContentNotName) {
    const std::string text = ">a\nAC\nGT\n";
    run_result r = parvel(text, false, "in.fa.gz");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(output_, ">a\nACGT\n");
    r = parvel(gzip_member(text), false, "in.fa");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(output_, ">a\nACGT\n");
    // The first byte of the magic number alone is plain text.
    r = parvel("\x1f", false, "in.fa");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(output_, "\x1f\n");
    r = parvel("\x1f\x8c>a\nA\nC\n", false, "in.fa");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(output_, "\x1f\x8c>a\nAC\n");
}

// The reasons of the diagnostic line.
const std::string cut_short = "gzip stream ends early";
const std::string damaged = "gzip data are damaged";
const std::string trailing = "bytes that are not gzip data follow the stream";

struct bad_case {
    const char* name;
    std::string bytes;
    std::string reason;
};

TEST_F(ParvelGzip, DamagedInputIsAFailedRead) {
    const std::string text = wrapped_fasta(40, 3);
    const std::string one = gzip_member(text), two = gzip_member(">z\nTT\n");
    const size_t n = one.size();
    const std::string blocks = bgzf(text, 500);
    const bad_case cases[] = {
        {"magic_number_only", one.substr(0, 2), cut_short},
        {"cut_in_header", one.substr(0, 7), cut_short},
        {"cut_after_header", one.substr(0, 10), cut_short},
        {"cut_in_data", one.substr(0, n / 2), cut_short},
        {"cut_before_trailer", one.substr(0, n - 8), cut_short},
        {"cut_in_length", one.substr(0, n - 2), cut_short},
        {"cut_in_second_member", cat(one, two.substr(0, 5)), cut_short},
        {"second_member_one_byte", cat(one, "\x1f"s), cut_short},
        {"wrong_crc", with_byte_flipped(one, n - 6), damaged},
        {"wrong_length", with_byte_flipped(one, n - 3), damaged},
        {"corrupt_data", with_byte_flipped(one, n / 2), damaged},
        {"corrupt_first_block_header", with_byte_flipped(one, 10), damaged},
        {"not_deflate", with_byte_flipped(one, 2), damaged},
        {"wrong_header_crc", with_byte_flipped(member_with_named_header(text), 32), damaged},
        {"trailing_garbage", cat(one, "garbage\n"), trailing},
        {"trailing_text", cat(one, ">b\nAC\n"), trailing},
        {"padding_then_garbage", cat(one, std::string(3, '\0'), "x"), trailing},
        {"padding_then_member", cat(one, std::string(3, '\0'), two), trailing},
        {"bgzf_cut_before_end_block", blocks.substr(0, blocks.size() - 30), cut_short},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "from a pipe" : "from a file");
            const run_result r = parvel(c.bytes, piped);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, could_not_read);
            EXPECT_EQ(r.err,
                      cat("parvel: '", piped ? "/dev/stdin" : "in.gz", "': ", c.reason, "\n"));
        }
    }
}

class ParvelCompressed : public ParvelGzip {};

// Every format through every tool that writes it, and the multi-part forms that tools make
// by concatenation.
TEST_F(ParvelCompressed, EveryFormatGivesThePlainRunsOutput) {
    const std::string small = wrapped_fasta(40, 21), large = wrapped_fasta(4000, 22);
    std::vector<gzip_case> cases;
    for (const compressor& c : compressors()) {
        cases.push_back({c.name, small, compress(c, small)});
        cases.push_back({c.name, large, compress(c, large)});
    }
    const std::string a = small.substr(0, 1000), b = small.substr(1000);
    cases.push_back({"bzip2_streams", small, cat(bzip2(a), bzip2(b))});
    cases.push_back({"xz_streams_padded", small, cat(xz(a), std::string(4, '\0'), xz(b))});
    cases.push_back({"zstd_frames_skippable", small,
                     cat(zstd(a), zstd_skippable(3, 9), zstd(b), zstd_skippable(0, 0))});
    cases.push_back({"bzip2_empty", "", bzip2("")});
    cases.push_back({"xz_empty", "", xz("")});
    cases.push_back({"zstd_empty", "", zstd("")});
    for (const gzip_case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string expected = plain_output(each.text);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "from a pipe" : "from a file");
            const run_result r = parvel(each.bytes, piped, "in.fa");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(first_difference(output_, expected), "");
        }
    }
}

// Text that begins like a magic number, but not all of it, is plain.
TEST_F(ParvelCompressed, ShortOfAMagicNumberIsPlain) {
    for (const std::string& text :
         {"BZh1\n>a\nAC\nGT\n"s, "BZh9\x31\x41\x59\x26\x53\n>a\nAC\n"s,
          "\xfd\x37\x7a\x58\x5a\n>a\n"s, "\x28\xb5\x2f\n>a\nAC\nGT\n"s, "\x5f\x2a\x4d\n"s}) {
        const std::string expected = linearize_bytes(text, line_piece, 4096);
        for (const bool piped : {false, true}) {
            const run_result r = parvel(text, piped, "in.fa.bz2");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(output_, expected);
        }
    }
}

// A stream cut anywhere, with a broken check or followed by bytes its format does not allow
// fails, and what was written before is the beginning of the full output.
TEST_F(ParvelCompressed, EveryFormatCutDamagedOrFollowedFails) {
    const std::string text = wrapped_fasta(300, 23);
    const std::string full = plain_output(text);
    for (const char* format_name : {"gzip", "bzip2", "xz", "zstd"}) {
        SCOPED_TRACE(format_name);
        const compressor& c =
            *std::find_if(compressors().begin(), compressors().end(),
                          [&](const compressor& x) { return x.name == std::string(format_name); });
        const std::string bytes = compress(c, text);
        std::vector<std::pair<std::string, std::string>> cases = {
            {"bad_checksum", with_bad_checksum(format_name, bytes)},
            {"trailing_garbage", cat(bytes, "garbage\n")},
            {"trailing_fasta", cat(bytes, ">b\nAC\n")},
        };
        for (const size_t cut : {size_t{10}, size_t{11}, size_t{40}, bytes.size() / 3,
                                 bytes.size() / 2, bytes.size() - 9, bytes.size() - 1})
            cases.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
        for (const auto& [name, bad] : cases) {
            SCOPED_TRACE(name);
            for (const bool piped : {false, true}) {
                SCOPED_TRACE(piped ? "from a pipe" : "from a file");
                const run_result r = parvel(bad, piped);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, could_not_read);
                EXPECT_EQ(full.substr(0, output_.size()), output_);
            }
        }
    }
}

// Bytes after the last bzip2 stream or zstd frame are one fault, whatever they are and however
// few, unless they begin with a whole magic number: a stream cut short there ends early.
TEST_F(ParvelCompressed, TrailingBytesAreWordedAlike) {
    const std::string text = wrapped_fasta(30, 24);
    const struct {
        const char* name;
        std::string bytes, magic;
    } formats[] = {{"bzip2", bzip2(text), "BZh9"}, {"zstd", zstd(text), "\x28\xb5\x2f\xfd"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string after_stream =
            cat("bytes that are not ", f.name, " data follow the stream");
        const std::pair<std::string, std::string> cases[] = {
            {std::string(1, '\0'), after_stream},
            {std::string(4, '\0'), after_stream},
            {std::string(9, '\0'), after_stream},
            {"x", after_stream},
            {"garbage\n", after_stream},
            {f.magic.substr(0, 3), after_stream},
            {f.magic, cat(f.name, " stream ends early")},
        };
        for (const auto& [after, reason] : cases) {
            SCOPED_TRACE(testing::PrintToString(after));
            for (const bool piped : {false, true}) {
                const run_result r = parvel(cat(f.bytes, after), piped);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, could_not_read);
                EXPECT_EQ(r.err,
                          cat("parvel: '", piped ? "/dev/stdin" : "in.gz", "': ", reason, "\n"));
            }
        }
    }
}

// Decompression needs memory of its own; under a falling limit on address space each run
// either reports the failed allocation, or succeeds, or cannot start at all.
TEST_F(ParvelGzip, OutOfMemoryIsReported) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
#else
    write_file(dir_ / "in.gz", gzip_member(">a\nAC\nGT\n"));
    int reported = 0, succeeded = 0;
    for (int mib = 32; mib >= 1; --mib) {
        SCOPED_TRACE(mib);
        std::filesystem::remove(dir_ / "out.fa");
        const std::string script =
            "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" in.gz out.fa";
        const run_result r = run_program("/bin/sh", {"-c", script, PARVEL_PATH}, dir_.path);
        if (r.status == 0) {
            ++succeeded;
            EXPECT_EQ(read_file(dir_ / "out.fa"), ">a\nACGT\n");
        } else if (r.status == 3) {
            ++reported;
            EXPECT_EQ(r.out, out_of_memory);
        } else {
            EXPECT_EQ(r.status, 127); // the loader could not map the program's libraries
        }
    }
    EXPECT_GT(reported, 0);
    EXPECT_GT(succeeded, 0);
#endif
}

// The engine's own reads, in blocks of a few bytes, so that headers, trailers and member
// boundaries fall across reads at every offset.
class GzipEngine : public ParvelGzip {
  protected:
    copy_status run(const std::string& bytes, size_t block) {
        write_file(dir_ / "in.gz", bytes);
        const int in = open((dir_ / "in.gz").c_str(), O_RDONLY);
        const int out = open((dir_ / "out.fa").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        const copy_status status = linearize_fd(in, out, line_piece, block);
        close(in);
        close(out);
        output_ = read_file(dir_ / "out.fa");
        return status;
    }
};

const size_t small_blocks[] = {1, 2, 3, 5, 8, 17, 64, 4096};

TEST_F(GzipEngine, SmallReadsGiveTheSameOutput) {
    const std::string text = wrapped_fasta(12, 4);
    const std::string half = text.substr(0, 700), rest = text.substr(700);
    const std::string inputs[] = {
        gzip_member(text),
        member_with_named_header(text),
        cat(gzip_member(half), gzip_member(""), gzip_member(rest), std::string(9, '\0')),
        bgzf(text, 300),
    };
    const std::string expected = linearize_bytes(text, line_piece, 4096);
    for (const std::string& bytes : inputs) {
        for (const size_t block : small_blocks) {
            SCOPED_TRACE("block " + std::to_string(block));
            EXPECT_EQ(run(bytes, block), copy_status::ok);
            EXPECT_EQ(first_difference(output_, expected), "");
        }
    }
}

// Every cut of two members fails, except the one between them; and what was written before
// the failure is a part of the full output's beginning, never other bytes.
TEST_F(GzipEngine, EveryCutIsAFailedRead) {
    const std::string first = gzip_member(">a\nACGT\nTT\n>b\nGG\n");
    const std::string bytes = cat(first, gzip_member("CC\n>c\nAAAA\n"));
    const std::string full =
        linearize_bytes(">a\nACGT\nTT\n>b\nGG\nCC\n>c\nAAAA\n", line_piece, 64);
    for (size_t cut = 2; cut < bytes.size(); ++cut) {
        for (const size_t block : {size_t{2}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE("cut " + std::to_string(cut) + " block " + std::to_string(block));
            const copy_status status = run(bytes.substr(0, cut), block);
            EXPECT_EQ(status, cut == first.size() ? copy_status::ok : copy_status::read_failed);
            if (status == copy_status::ok)
                EXPECT_EQ(output_, ">a\nACGTTT\n>b\nGG\n");
            else
                EXPECT_EQ(full.substr(0, output_.size()), output_);
        }
    }
}

// A pipe may hand over the magic number a few bytes at a time; it is still seen, and a plain
// text that begins the same way still loses nothing. The reads are cut after the first byte
// and the fifth, and after every byte of the magic number.
TEST_F(GzipEngine, MagicNumberSplitAcrossReads) {
    const std::string text = ">a\nAC\nGT\n";
    const std::vector<size_t> splits[] = {{1, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    for (const std::string& bytes : {gzip_member(text), bzip2(text), xz(text), zstd(text), text}) {
        for (const std::vector<size_t>& at : splits) {
            const piece_pipe pipe(piece_pipe::cut(bytes, at));
            const int out = open((dir_ / "out.fa").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            EXPECT_EQ(linearize_fd(pipe.read_end(), out, line_piece, 4096), copy_status::ok);
            close(out);
            EXPECT_EQ(read_file(dir_ / "out.fa"), ">a\nACGT\n");
        }
    }
}

} // namespace
