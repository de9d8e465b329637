// The linearizer's engine against the plain line-reader loop it replaces, with small piece
// sizes so that the piece rule shows in short texts, and small blocks so that every piece,
// line and run crosses block ends at every offset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "linearize.h"
#include "linearize_bytes.h"
#include "reference/line_reader.h"
#include "reference/linearizer_cases.h"
#include "run_program.h"

using namespace parvel;

namespace {

using namespace std::string_literals;

// Hands the text over in blocks, each copied to a buffer of its own size and given an output
// area of exactly twice that, so that the sanitizers catch a read past the block or a write
// past the promised bound.
std::string join_in_blocks(const std::string& in, uint64_t piece, size_t block) {
    join_state state = join_start(piece);
    std::string out;
    for (size_t at = 0; at < in.size(); at += block) {
        const size_t n = std::min(block, in.size() - at);
        const std::vector<char> bytes(in.begin() + at, in.begin() + at + n);
        std::vector<char> area(2 * n);
        const size_t put = join_block(&state, bytes.data(), n, area.data());
        EXPECT_LE(put, 2 * n);
        out.append(area.data(), put);
    }
    char last = 0;
    if (join_end(&state, &last) == 1) out += last;
    return out;
}

const uint64_t piece_sizes[] = {1, 2, 3, 4, 5, 6, 7, 16, 20, 41, 61, 1000, line_piece};
const size_t block_sizes[] = {1, 2, 3, 4, 5, 7, 8, 11, 13, 16, 31, 33, 47, 64, 100, 1 << 20};

void expect_all_ways(const std::string& in, const std::string& expected, uint64_t piece) {
    for (const size_t block : block_sizes) {
        SCOPED_TRACE("block " + std::to_string(block));
        EXPECT_EQ(join_in_blocks(in, piece, block), expected);
        EXPECT_EQ(linearize_bytes(in, piece, block), expected);
    }
}

TEST(EngineTexts, GiveTheirLinearForm) {
    // Each case is also checked against the line reader, which keeps the line reader honest.
    for (const reference::linearizer_case& c : reference::linearizer_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference::linearize(c.in, line_piece), c.out);
        expect_all_ways(c.in, c.out, line_piece);
    }
}

struct piece_case {
    const char* name;
    uint64_t piece;
    std::string in;
    std::string out;
};

// A line longer than a piece is taken as several lines.
const piece_case pieces[] = {
    // The header's later pieces lose their LF like sequence lines: it runs into its sequence.
    {"long_header_runs_on", 4, ">abcdefg\nAC\n", ">abcdefgAC\n"},
    // A long sequence line is joined whole.
    {"long_sequence_whole", 3, ">h\nACGTACGT\nTT\n", ">h\nACGTACGTTT\n"},
    // The LF alone in a piece of its own is dropped; nothing else changes.
    {"lf_in_piece_of_its_own", 4, ">h\nACGT\nTT\n", ">h\nACGTTT\n"},
    // A piece that begins with ">" inside a sequence line is a header line.
    {"piece_begins_with_marker", 3, ">h\nACG>T\nC\n", ">h\nACG\n>T\nC\n"},
    {"first_line_split_at_marker", 2, "ab>c\nT\n", "ab\n>cT\n"},
    // A zero byte ends what is written of its own piece only.
    {"zero_ends_its_piece_only", 4, ">a\0bcdef\nAC\n"s, ">acdefAC\n"},
    {"zero_hides_lf_of_header_piece", 4, ">a\0\nAC\n"s, ">aAC\n"},
    {"piece_of_one", 1, ">a\nb\n>c\n", ">ab\n>c\n"},
};

TEST(EnginePieces, FollowTheLineReader) {
    for (const piece_case& c : pieces) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference::linearize(c.in, c.piece), c.out);
        expect_all_ways(c.in, c.out, c.piece);
    }
}

// Texts drawn byte by byte from a small alphabet hit every combination of markers, LFs, CRs
// and zero bytes; texts made of lines of FASTA-like lengths keep the long sequence runs, with
// now and then a stray byte in them.
std::string random_bytes(std::mt19937_64& rng) {
    static const char alphabet[] = {'>', '\n', '\r', '\0', 'A', 'A', 'C'};
    std::string text(rng() % 120, 'A');
    for (char& c : text)
        c = alphabet[rng() % sizeof alphabet];
    return text;
}

std::string random_fasta(std::mt19937_64& rng) {
    static const char strays[] = {'>', '\0', '\r', '\n'};
    std::string text;
    for (int lines = static_cast<int>(rng() % 30); lines > 0; --lines) {
        if (rng() % 6 == 0) text += ">id" + std::to_string(rng() % 100);
        text += std::string(rng() % 70, 'G');
        while (rng() % 4 == 0 && !text.empty())
            text[rng() % text.size()] = strays[rng() % 4];
        if (rng() % 20 != 0) text += '\n';
    }
    return text;
}

TEST(EngineRandom, MatchesTheLineReader) {
    std::mt19937_64 rng(20240601);
    for (int round = 0; round < 400; ++round) {
        const std::string in = round % 2 == 0 ? random_bytes(rng) : random_fasta(rng);
        for (const uint64_t piece : piece_sizes) {
            const std::string expected = reference::linearize(in, piece);
            for (const size_t block : block_sizes) {
                ASSERT_EQ(join_in_blocks(in, piece, block), expected)
                    << "round " << round << " piece " << piece << " block " << block;
            }
        }
    }
}

// Every piece of one byte that begins with ">" gets an LF: the largest output per input byte.
TEST(EngineBound, TwiceTheInputIsEnough) {
    const std::string in(50, '>');
    std::string expected = ">";
    for (int i = 1; i < 50; ++i)
        expected += "\n>";
    expected += '\n';
    for (const size_t block : block_sizes)
        EXPECT_EQ(join_in_blocks(in, 1, block), expected);
}

class EngineFiles : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }

    copy_status run(const std::string& in_path, const std::string& out_path, uint64_t piece,
                    size_t block) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        const copy_status status = linearize_fd(in, out, piece, block);
        close(in);
        close(out);
        return status;
    }

    // The same with the input's bytes fed through a pipe, which is read, not mapped.
    copy_status run_piped(const std::string& bytes, const std::string& out_path, uint64_t piece,
                          size_t block) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            close(fds[1]);
        });
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(out, 0);
        const copy_status status = linearize_fd(fds[0], out, piece, block);
        writer.join();
        close(fds[0]);
        close(out);
        return status;
    }

    std::string dir_;
};

// A regular file is joined from a mapping and a pipe is read: both in blocks of every size.
TEST_F(EngineFiles, StreamsInSmallReads) {
    std::mt19937_64 rng(7);
    std::string in;
    for (int i = 0; i < 40; ++i)
        in += random_fasta(rng);
    write_file(dir_ + "/in.fa", in);
    for (const uint64_t piece : {uint64_t{3}, uint64_t{64}, line_piece}) {
        for (const size_t block : {size_t{1}, size_t{7}, size_t{40}, size_t{4096}}) {
            const std::string expected = reference::linearize(in, piece);
            ASSERT_EQ(run(dir_ + "/in.fa", dir_ + "/out.fa", piece, block), copy_status::ok);
            EXPECT_EQ(read_file(dir_ + "/out.fa"), expected)
                << "file, piece " << piece << " block " << block;
            ASSERT_EQ(run_piped(in, dir_ + "/out.fa", piece, block), copy_status::ok);
            EXPECT_EQ(read_file(dir_ + "/out.fa"), expected)
                << "pipe, piece " << piece << " block " << block;
        }
    }
}

TEST_F(EngineFiles, EmptyInputGivesNothing) {
    write_file(dir_ + "/in.fa", "");
    EXPECT_EQ(run(dir_ + "/in.fa", dir_ + "/out.fa", line_piece, 16), copy_status::ok);
    EXPECT_EQ(read_file(dir_ + "/out.fa"), "");
}

TEST_F(EngineFiles, ReportsFailedReadsAndWrites) {
    write_file(dir_ + "/in.fa", ">a\nAC\n");
    EXPECT_EQ(run(dir_, dir_ + "/out.fa", line_piece, 16), copy_status::read_failed);
    EXPECT_EQ(run(dir_ + "/in.fa", "/dev/full", line_piece, 16), copy_status::write_failed);
}

} // namespace
