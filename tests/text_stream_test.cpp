// Streams read in windows: every window shows the stream's bytes at its offset with two zero
// bytes after them, kept bytes survive each advance, the raw spill holds the stream exactly,
// and the table walk over windows of any size gives what the walk over the whole text gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "base/diagnostic.h"

#include "bytes_view.h"
#include "compressed_fixtures.h"
#include "fd_io.h"
#include "input_reader.h"
#include "run_program.h"
#include "table_scan.h"
#include "text_stream.h"

using namespace qrix;

namespace {

using namespace std::string_literals;

// A descriptor reading bytes from their start: a memory file, which reads like a regular one.
owned_fd fd_of(const std::string& bytes) {
    owned_fd fd(memfd_create("in", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(compressed::write_all(fd.get(), bytes.data(), bytes.size()));
    // Writing left the offset at the end, so it goes back to 0. Otherwise a stream opened on the
    // descriptor would find nothing to read.
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    return fd;
}

// Reads by position with pread, so the descriptor's own offset neither matters nor moves: a file
// just written through a duplicate can be read without seeking back. A failed read ends the loop
// like the end of the file, and shows up as missing bytes in the caller's comparison.
std::string read_all_of(int fd) {
    std::string bytes;
    char block[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, block, sizeof block, at);
        if (got <= 0) return bytes;
        bytes.append(block, static_cast<size_t>(got));
        at += got;
    }
}

// A pipe fed from another thread, which gives up when the reader closes its end.
struct fed_pipe {
    owned_fd read_end;
    std::thread writer;

    explicit fed_pipe(const std::string& bytes) { // bytes outlive the pipe
        int fds[2];
        EXPECT_EQ(pipe(fds), 0) << std::strerror(errno);
        // The setting holds for the whole process. With SIGPIPE ignored, a write to a pipe whose
        // reader is gone fails with EPIPE instead of killing the test program.
        signal(SIGPIPE, SIG_IGN);
        read_end = owned_fd(fds[0]);
        // The two descriptors are copied, since the array goes away with the constructor, but
        // bytes is held by reference and must stay alive until the join.
        writer = std::thread([fds, &bytes] {
            static_cast<void>(compressed::write_all(fds[1], bytes.data(), bytes.size()));
            // Closing the write end is what gives the reader its end of file; without it the
            // reader would wait for more bytes.
            close(fds[1]);
        });
    }
    ~fed_pipe() {
        // The read end must close before the join: a writer blocked on a full pipe then fails and
        // returns, while joining first could wait for it without end.
        read_end = owned_fd();
        writer.join();
    }
};

struct scanned {
    std::string table;
    table_result result;
    stream_status status;
};

// The table is written to a memory file, read back after the stream is finished.
struct table_file {
    owned_fd fd{memfd_create("table", MFD_CLOEXEC)};
    out_stream out;
    // The stream gets a duplicate, so closing it leaves fd open for reading the table back. Since
    // fd is declared before out, it exists by the time this runs.
    table_file() { EXPECT_TRUE(out.open(owned_file(fdopen(dup(fd.get()), "wb")), 1 << 10)); }
    std::string finished() {
        EXPECT_TRUE(out.finish());
        return read_all_of(fd.get());
    }
};

scanned mapped_scan(const std::string& text) {
    mapped_text view;
    EXPECT_EQ(view_from_bytes(text.data(), text.size(), false, &view), view_status::ok);
    table_file table;
    input_reader input(view.view());
    table_result result;
    const stream_status status = table_scan(&input, &table.out, &result);
    return {table.finished(), result, status};
}

scanned stream_scan(int fd, uint64_t block) {
    input_reader input;
    EXPECT_EQ(input.open_stream(fd, block), stream_status::ok);
    table_file table;
    scanned s{"", {}, stream_status::ok};
    s.status = table_scan(&input, &table.out, &s.result);
    s.table = table.finished();
    return s;
}

void expect_same_scan(const scanned& actual, const scanned& expected) {
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(first_difference(actual.table, expected.table), "");
    EXPECT_EQ(actual.result.records, expected.result.records);
    EXPECT_EQ(actual.result.malformed, expected.result.malformed);
    EXPECT_EQ(actual.result.zero_byte, expected.result.zero_byte);
    EXPECT_EQ(actual.result.questionable, expected.result.questionable);
}

// Mostly linear FASTA, so that walks go far, with the faults a walk must stop at: headers and
// sequence lines of every length, a few far longer than the small blocks, zero bytes in
// either line, blank lines, a second sequence line, and an end cut anywhere.
std::string random_fasta(std::mt19937* rng) {
    // Gives 0 to n - 1, and n must not be 0, as it is the divisor.
    const auto pick = [rng](unsigned n) { return static_cast<unsigned>((*rng)() % n); };
    const auto line = [&](unsigned typical, char fill) {
        // One line in twenty draws from a range thirty times as wide: a header has 0 to 11 letters
        // as a rule and up to 359 then, a sequence 0 to 39 and up to 1199.
        const unsigned n = pick(20) == 0 ? pick(typical * 30) : pick(typical);
        std::string s(n, fill);
        for (char& c : s)
            if (pick(400) == 0) c = '\0';
        return s;
    };
    std::string text;
    const unsigned records = pick(60);
    for (unsigned i = 0; i < records; ++i) {
        text += cat(">", line(12, 'h'), "\n", line(40, 'A'), "\n");
        if (pick(150) == 0) text += pick(2) == 0 ? "\n" : "ACGT\n";
    }
    // The new length is at most size - 1, so a cut drops at least one byte. The check for an empty
    // text keeps pick from dividing by zero.
    if (pick(3) == 0 && !text.empty()) text.resize(pick(static_cast<unsigned>(text.size())));
    return text;
}

const uint64_t block_sizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64, 100, 257, 1000, 4096};

TEST(TableStream, WindowsOfEverySizeGiveTheWholeTextsTable) {
    // The fixed seed makes a rerun walk the same texts, so the number in a failure's trace is
    // enough to find its text again.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const std::string text = random_fasta(&rng);
        SCOPED_TRACE(testing::Message() << "text " << i << " of " << text.size() << " bytes");
        const scanned expected = mapped_scan(text);
        for (const uint64_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const owned_fd fd = fd_of(text);
            expect_same_scan(stream_scan(fd.get(), block), expected);
        }
    }
}

// Short texts whose lines and zero bytes fall on every boundary of tiny windows.
TEST(TableStream, EdgesOnEveryWindowBoundary) {
    // Texts with zero bytes need the s suffix, which keeps the literal's length: the one ending in
    // a zero byte and an LF has 7 bytes, but would end after 5 if taken as a C string. The last
    // text has a header line and a sequence line longer than many of the blocks.
    const std::string texts[] = {
        "",
        ">",
        ">a",
        ">a\n",
        ">a\nAC",
        ">a\nAC\n",
        ">a\nAC\n\n",
        ">a\nAC\0"s,
        ">a\nAC\0\n"s,
        ">a\nAC\0>b\nG\n"s,
        ">a\0b\nAC\n"s,
        ">x\nA\n>a\0b\nAC\n"s,
        ">a\n>b\n>c\nAC\n",
        ">a\n>bc",
        "\0>a\nAC\n"s,
        ">a\nACG\nTT\n>b\nGG\n",
        cat(">", std::string(50, 'h'), "\n", std::string(70, 'A'), "\n>b\n", std::string(40, 'C')),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes");
        const scanned expected = mapped_scan(text);
        for (const uint64_t block : block_sizes) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const owned_fd fd = fd_of(text);
            expect_same_scan(stream_scan(fd.get(), block), expected);
        }
    }
}

// A pipe hands its bytes over in reads of any size.
TEST(TableStream, FromAPipeAsFromAFile) {
    std::mt19937 rng(11);
    std::string text;
    while (text.size() < (1 << 20))
        text += cat(">r\tx\n", std::string(rng() % 5000, 'A'), "\n");
    // This line of 3 MiB is three times the largest block below, so no window of one block can
    // hold it. The text then ends in a header without a sequence.
    text += cat(">long\n", std::string(3 << 20, 'C'), "\n>z\n");
    const scanned expected = mapped_scan(text);
    for (const uint64_t block : {uint64_t{1} << 10, uint64_t{1} << 16, uint64_t{1} << 20}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const fed_pipe fed(text);
        expect_same_scan(stream_scan(fed.read_end.get(), block), expected);
    }
}

// Each format decoded in windows smaller than the decoder's own reads and larger than them.
TEST(TableStream, CompressedAsPlain) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < 200000)
        text += random_fasta(&rng) + ">sep\nAC\n";
    const scanned expected = mapped_scan(text);
    for (const fixtures::compressor& c : fixtures::compressors()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = fixtures::compress(c, text);
        // The text stays below 300000 bytes, so a block of 1 MiB has room for all of it, while 7
        // bytes cut nearly every line.
        for (const uint64_t block : {uint64_t{7}, uint64_t{4096}, uint64_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const owned_fd fd = fd_of(bytes);
            expect_same_scan(stream_scan(fd.get(), block), expected);
        }
    }
}

// A cut stream fails, after rows that are the whole text's first rows; a walk that stopped
// early reads on and still finds the damage.
TEST(TableStream, DamagedCompressedStreamFails) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += cat(">r", std::to_string(i), "\nACGTACGT\n");
    const scanned whole = mapped_scan(text);
    // The blank line after the first record stops the walk near the start, with the damage still
    // far ahead.
    const std::string stopped_early = cat(">a\nAC\n\n", text);
    for (const fixtures::compressor& c : fixtures::compressors()) {
        SCOPED_TRACE(c.name);
        for (const std::string& plain : {text, stopped_early}) {
            const std::string bytes = fixtures::compress(c, plain);
            // Without its last three bytes the compressed stream never reaches its proper end,
            // however much of the text can still be decoded.
            const owned_fd fd = fd_of(bytes.substr(0, bytes.size() - 3));
            const scanned cut = stream_scan(fd.get(), 4096);
            EXPECT_EQ(cut.status, stream_status::undecodable);
            // The reference table belongs to text alone, so the rows are compared only for it. A
            // cut table longer than the reference would fail too, since substr stops at the
            // reference's end.
            if (plain == text) {
                EXPECT_EQ(whole.table.substr(0, cut.table.size()), cut.table);
            }
        }
    }
}

// ---- The windows themselves.

void expect_window_at(const text_stream& input, const std::string& bytes) {
    const text_view w = input.window();
    // This comes first because substr below throws for an offset past the end. A failed assertion
    // leaves only this helper; the calling test goes on.
    ASSERT_LE(input.offset() + w.size, bytes.size());
    ASSERT_EQ(std::string(w.data, w.size), bytes.substr(input.offset(), w.size));
    EXPECT_EQ(w.data[w.size], 0);
    EXPECT_EQ(w.data[w.size + 1], 0);
    // Before the end a window may stop at any byte; once the stream has ended, it must reach the
    // last one.
    if (input.ended()) {
        EXPECT_EQ(input.offset() + w.size, bytes.size());
    }
}

// Keeps a random stretch, often the whole window (which must grow), sometimes nothing.
TEST(TextStream, KeptBytesSurviveEveryAdvance) {
    std::mt19937 rng(5);
    std::string bytes(300000, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() % 256);
    for (const uint64_t block : {uint64_t{1}, uint64_t{10}, uint64_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        // With a block of 1 an advance may bring a single byte, so a shorter stream keeps the
        // number of advances down.
        const owned_fd fd = fd_of(bytes.substr(0, block == 1 ? 3000 : bytes.size()));
        const std::string shown = bytes.substr(0, block == 1 ? 3000 : bytes.size());
        text_stream input;
        ASSERT_EQ(input.open(fd.get(), block), stream_status::ok);
        uint64_t largest = 0;
        for (stream_status status = stream_status::ok; status == stream_status::ok;) {
            expect_window_at(input, shown);
            const text_view w = input.window();
            largest = std::max(largest, w.size);
            const uint64_t choice = rng() % 4;
            // An index into the window: the bytes from it on are kept, w.size - keep of them. So 0
            // keeps the whole window and w.size keeps nothing.
            const uint64_t keep = choice == 0 ? 0 : choice == 1 ? w.size : rng() % (w.size + 1);
            // The stream position just past the window, taken before the advance changes it. For a
            // window of 10 bytes at offset 100 and keep 4, it is 110, and the next window must
            // start at 110 - 6 = 104.
            const uint64_t before = input.offset() + w.size;
            status = input.advance(w.data + keep);
            ASSERT_NE(status, stream_status::unreadable);
            EXPECT_EQ(input.offset(), before - (w.size - keep));
            if (status == stream_status::ok) {
                // A successful advance brings at least a block, or whatever is left if that is
                // less: from 299995 of 300000 bytes with a block of 10, the window must reach
                // 300000.
                EXPECT_GE(input.offset() + input.window().size,
                          before + std::min(block, shown.size() - before));
            }
        }
        expect_window_at(input, shown);
        EXPECT_TRUE(input.ended());
        // Advancing again after the end must report the end again.
        EXPECT_EQ(input.advance(input.window().data), stream_status::end);
        EXPECT_GT(largest, 4 * block) << "a window kept whole never grew";
    }
}

// Past its memory the buffer is a file in TMPDIR: a window kept whole grows there with every
// byte in place; once small again it is back in memory and the file is let go, so that with
// TMPDIR gone the next window that outgrows the memory is out of memory, TMPDIR named, and the
// window stays as it was.
TEST(TextStream, WindowPastItsMemoryGoesOnInTmpdir) {
    std::mt19937 rng(7);
    std::string bytes(200000, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() % 256);
    scratch_dir dir;
    const owned_fd fd = fd_of(bytes);
    text_stream input;
    ASSERT_EQ(input.open(fd.get(), 1024), stream_status::ok);
    input.limit_memory(16384);
    {
        const tmpdir_scope tmpdir(dir.path);
        while (input.window().size <= 20000) {
            ASSERT_EQ(input.advance(input.window().data), stream_status::ok); // kept whole
            expect_window_at(input, bytes);
        }
    }
    const tmpdir_scope gone(dir / "missing");
    for (int i = 0; i < 3; ++i) {
        const text_view w = input.window();
        ASSERT_EQ(input.advance(w.data + w.size), stream_status::ok) << base::noted_reason();
        expect_window_at(input, bytes);
    }
    stream_status status = stream_status::ok;
    while (status == stream_status::ok) {
        ASSERT_LE(input.window().size, 16384u);
        status = input.advance(input.window().data);
        expect_window_at(input, bytes);
    }
    EXPECT_EQ(status, stream_status::out_of_memory);
    EXPECT_EQ(std::string(base::noted_reason()), "cannot write a temporary file in '" +
                                                     dir / "missing" +
                                                     "' (TMPDIR): No such file or directory");
    EXPECT_TRUE(folder_contents(dir.path).empty());
}

TEST(TextStream, WhatIsReadAsAStream) {
    scratch_dir dir;
    write_file(dir / "plain", ">a\nAC\n");
    write_file(dir / "empty", "");
    write_file(dir / "packed", fixtures::gzip(">a\nAC\n"));
    // Only a plain file with content and a folder are not streamed. The file under /proc reports
    // size 0 although it has text, so it is streamed like the empty file.
    const std::pair<std::string, bool> cases[] = {
        {dir / "plain", false},      {dir / "empty", true}, {dir / "packed", true},
        {"/proc/self/status", true}, {"/dev/null", true},   {dir.path, false},
    };
    for (const auto& [path, streamed] : cases) {
        const owned_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid()) << path;
        EXPECT_EQ(read_as_stream(fd.get()), streamed) << path;
    }
    // Named, because the pipe's thread refers to the string, and a temporary would be gone while
    // the thread still runs.
    const std::string one_byte = "x";
    const fed_pipe fed(one_byte);
    EXPECT_TRUE(read_as_stream(fed.read_end.get()));
}

} // namespace
