// One record of more than 4 GiB, through both modes of qrix and through parvel: its length
// and its copy are what a 32-bit count would wrap. The files are written and compared a block
// at a time, never held in memory whole; they take some 9 GB of the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

// Longer than 4 GiB by more than a record's header, so that the record length, the sequence
// length and every position past the record all differ from their values modulo 2^32.
constexpr uint64_t sequence_length = (uint64_t{1} << 32) + 123456789;
constexpr uint64_t block = 16 << 20;
constexpr size_t line_width = 60;
// The sequence repeats with a prime period, so a copy that starts or resumes at a wrong
// offset, 2^32 bytes off included, differs from the original.
constexpr size_t period = 1000003;

// `period` bases, then as many again, so that any run of up to `period` bytes starting inside
// the first copy can be taken without wrapping.
const std::string& pattern() {
    static const std::string bases = [] {
        std::minstd_rand rng(42);
        std::string p(2 * period, 'A');
        for (size_t i = 0; i < period; ++i)
            p[i] = p[i + period] = "ACGT"[rng() % 4];
        return p;
    }();
    return bases;
}

// A file's bytes described in pieces: literal texts, and runs of the sequence, each either on
// one line or wrapped into lines of `line_width` bases.
struct piece {
    std::string text;
    uint64_t bases = 0;
    bool wrapped = false;
};

// Produces the bytes of a list of pieces in blocks.
class byte_source {
  public:
    explicit byte_source(std::vector<piece> pieces) : pieces_(std::move(pieces)) {}

    // Up to `n` next bytes into `out`; 0 at the end.
    size_t read(char* out, size_t n) {
        size_t done = 0;
        while (done < n && at_ < pieces_.size()) {
            const size_t got = from_piece(pieces_[at_], out + done, n - done);
            done += got;
            if (got == 0) {
                ++at_;
                offset_ = 0;
            }
        }
        return done;
    }

    uint64_t size() const {
        uint64_t total = 0;
        for (const piece& p : pieces_)
            total +=
                p.text.size() + p.bases + (p.wrapped ? (p.bases + line_width - 1) / line_width : 0);
        return total;
    }

  private:
    // Within a wrapped run, offset_ counts bases and line ends alike.
    size_t from_piece(const piece& p, char* out, size_t n) {
        if (!p.text.empty()) {
            const size_t got = std::min<uint64_t>(n, p.text.size() - offset_);
            p.text.copy(out, got, offset_);
            offset_ += got;
            return got;
        }
        return p.wrapped ? wrapped_bases(p.bases, out, n) : bases(offset_, p.bases, out, n);
    }

    size_t bases(uint64_t& done, uint64_t total, char* out, size_t n) {
        const size_t got = std::min<uint64_t>({n, total - done, period});
        pattern().copy(out, got, done % period);
        done += got;
        return got;
    }

    size_t wrapped_bases(uint64_t total, char* out, size_t n) {
        size_t written = 0;
        while (written < n) {
            const uint64_t line = offset_ / (line_width + 1), column = offset_ % (line_width + 1);
            const uint64_t base = line * line_width + column;
            const bool at_line_end = column == line_width || (base == total && column > 0);
            if (base >= total && !at_line_end) break;
            if (at_line_end) {
                out[written++] = '\n';
                offset_ = (line + 1) * (line_width + 1);
                continue;
            }
            uint64_t done = base;
            const uint64_t line_end = std::min(total, (line + 1) * line_width);
            const size_t got = bases(done, line_end, out + written, n - written);
            written += got;
            offset_ += got;
        }
        return written;
    }

    std::vector<piece> pieces_;
    size_t at_ = 0;
    uint64_t offset_ = 0;
};

const piece big_header{">big\tlonger than 4 GiB\n"};

std::vector<piece> linear_pieces() {
    return {{">a\tfirst\nACGT\n"}, big_header, {"", sequence_length}, {"\n>z\nG\n"}};
}

std::vector<piece> wrapped_pieces() {
    return {{">a\tfirst\nAC\nGT\n"}, big_header, {"", sequence_length, true}, {">z\nG\n"}};
}

void write_pieces(const std::string& path, std::vector<piece> pieces) {
    byte_source source(std::move(pieces));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string buffer(block, '\0');
    for (size_t n; (n = source.read(buffer.data(), buffer.size())) > 0;)
        ASSERT_EQ(std::fwrite(buffer.data(), 1, n, f), n);
    ASSERT_EQ(std::fclose(f), 0);
}

// "" when the file holds exactly the bytes of the pieces; else where it first differs.
std::string file_difference(const std::string& path, std::vector<piece> pieces) {
    byte_source source(std::move(pieces));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return path + " cannot be read";
    std::string got(block, '\0'), expected(block, '\0');
    uint64_t offset = 0;
    std::string difference;
    for (;;) {
        const size_t n = std::fread(got.data(), 1, got.size(), f);
        const size_t m = source.read(expected.data(), expected.size());
        if (n != m || got.compare(0, n, expected, 0, m) != 0) {
            size_t at = 0;
            while (at < n && at < m && got[at] == expected[at])
                ++at;
            difference = "first difference at byte " + std::to_string(offset + at);
            break;
        }
        if (n == 0) break;
        offset += n;
    }
    std::fclose(f);
    return difference;
}

struct timed_run {
    run_result run;
    double seconds;
};

timed_run timed(const std::string& program, const std::vector<std::string>& args,
                const std::string& dir) {
    const auto start = std::chrono::steady_clock::now();
    run_result r = run_program(program, args, dir);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %s: %.1f s\n", program.substr(program.rfind('/') + 1).c_str(),
                args.size() == 2 ? args[1].c_str() : "filter", took.count());
    return {std::move(r), took.count()};
}

class Large : public ::testing::Test {
  protected:
    void SetUp() override {
        struct statvfs fs;
        ASSERT_EQ(statvfs(dir_.path.c_str(), &fs), 0);
        const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (free_bytes < (uint64_t{10} << 30))
            GTEST_SKIP() << "needs 10 GiB free in " << dir_.path << ", has " << (free_bytes >> 20)
                         << " MiB";
    }
    scratch_dir dir_;
};

const std::string length = std::to_string(sequence_length);

TEST_F(Large, QrixMeasuresAndCopiesWholeRecord) {
    write_pieces(dir_ / "in.fa", linear_pieces());
    ASSERT_EQ(byte_source(linear_pieces()).size(), 43 + sequence_length);

    const timed_run table = timed(QRIX_PATH, {"in.fa", "t.txt"}, dir_.path);
    EXPECT_EQ(table.run.out, banner + "Considered 3 records\nDone.\n");
    EXPECT_EQ(table.run.status, 0);
    EXPECT_EQ(read_file(dir_ / "t.txt"),
              "a\tfirst\t4\nbig\tlonger than 4 GiB\t" + length + "\nz\t1\n");

    write_file(dir_ / "ids.txt", "z\nbig\tx\na\nmissing\n");
    const timed_run filter = timed(QRIX_PATH, {"in.fa", "ids.txt", "t.txt", "f.fa"}, dir_.path);
    EXPECT_EQ(filter.run.out, banner + "There were 3 records in the fasta.\n"
                                       "Considered 4 records (3 written, 1 skipped)\nDone.\n");
    EXPECT_EQ(filter.run.status, 0);
    EXPECT_EQ(read_file(dir_ / "t.txt"), "z\t1\nbig\t" + length + "\na\t4\n");
    EXPECT_EQ(
        file_difference(dir_ / "f.fa",
                        {{">z\nG\n"}, big_header, {"", sequence_length}, {"\n>a\tfirst\nACGT\n"}}),
        "");
    EXPECT_EQ(file_difference(dir_ / "in.fa", linear_pieces()), "");
}

TEST_F(Large, ParvelJoinsWholeRecord) {
    write_pieces(dir_ / "in.fa", wrapped_pieces());
    const timed_run linearize = timed(PARVEL_PATH, {"in.fa", "out.fa"}, dir_.path);
    EXPECT_EQ(linearize.run.out, "");
    EXPECT_EQ(linearize.run.status, 0);
    EXPECT_EQ(file_difference(dir_ / "out.fa", linear_pieces()), "");
}

} // namespace
