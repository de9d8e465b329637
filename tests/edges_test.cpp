// The programs' edges, end to end: the diagnostic line after a failure, closed standard
// descriptors, messages that cannot be written, rows produced before a bus error, windows
// that memory cannot hold, and the progress line on a terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/progress_meter.h"
#include "compressed_fixtures.h"
#include "linearize.h"
#include "linearize_bytes.h"
#include "messages.h"
#include "out_stream.h"
#include "run_program.h"

namespace {

using folder = std::map<std::string, std::string>;

const std::string input = ">r1\nACGT\n>r2\nGG\n";
const std::string ids = "r2\n";
const std::string table_rows = "r1\t4\nr2\t2\n";
const std::string filter_rows = "r2\t2\n";
const std::string filtered = ">r2\nGG\n";
const std::string wrapped = ">a\nAC\nGT\n>b\nG\n";
const std::string linear = ">a\nACGT\n>b\nG\n";
const std::string table_done = "Considered 2 records\nDone.\n";
const std::string filter_done =
    "There were 2 records in the fasta.\nConsidered 1 records (1 written, 0 skipped)\nDone.\n";

// The fixture folder every case starts from.
folder fixture_files() {
    return {{"in.fa", input}, {"ids.txt", ids}, {"w.fa", wrapped}, {"bad.fa", ">r1\nAC\n>r2"}};
}

// A run in bash, with $Q qrix and $P parvel, in a folder holding the fixture files; what it
// must print on both streams, its status and every file of the folder afterwards.
struct shell_case {
    std::string name;
    std::string command;
    std::string out;
    std::string err;
    int status;
    folder changed; // files the run creates or changes
};

void PrintTo(const shell_case& c, std::ostream* os) {
    *os << c.name;
}

void expect_shell_run(const shell_case& c) {
    scratch_dir dir;
    folder expected = fixture_files();
    for (const auto& [name, bytes] : expected)
        write_file(dir / name, bytes);
    for (const auto& [name, bytes] : c.changed)
        expected[name] = bytes;
    const std::string script = cat("Q=", QRIX_PATH, "; P=", PARVEL_PATH, "; ", c.command);
    const run_result r = run_program("/bin/bash", {"-c", script}, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(folder_difference(folder_contents(dir.path), expected), "");
}

const auto case_name = [](const auto& info) { return info.param.name; };

// ---- A failure says which file and why, on standard error, after the fixed message.

const shell_case failure_lines[] = {
    {"qrix_table_done", "$Q in.fa t.txt", cat(banner, table_done), "", 0, {{"t.txt", table_rows}}},
    {"qrix_filter_done",
     "$Q in.fa ids.txt t.txt f.fa",
     cat(banner, filter_done),
     "",
     0,
     {{"t.txt", filter_rows}, {"f.fa", filtered}}},
    {"parvel_done", "$P w.fa out.fa", "", "", 0, {{"out.fa", linear}}},
    {"qrix_cut_gzip",
     "gzip -nc in.fa | head -c 20 >in.gz && $Q in.gz t.txt",
     cat(banner, could_not_read),
     "qrix: 'in.gz': gzip stream ends early\n",
     2,
     {{"in.gz", ""}, {"t.txt", ""}}},
    {"qrix_list_from_folder",
     "mkdir d && $Q in.fa d t.txt f.fa",
     cat(banner, list_error),
     "qrix: cannot read list 'd': Is a directory\n",
     2,
     {{"d/", ""}, {"t.txt", ""}, {"f.fa", ""}}},
    {"qrix_messages_to_standard_error",
     "$Q none.fa /dev/stdout >out.txt",
     "",
     cat(banner, check_filenames, "qrix: cannot open input 'none.fa': No such file or directory\n"),
     2,
     {{"out.txt", ""}}},
    {"parvel_input_missing",
     "$P none.fa out.fa",
     check_filenames,
     "parvel: cannot open input 'none.fa': No such file or directory\n",
     2,
     {}},
    {"parvel_output_folder_missing",
     "$P w.fa no/out.fa",
     check_filenames,
     "parvel: cannot open output 'no/out.fa': No such file or directory\n",
     2,
     {}},
    {"parvel_output_is_input",
     "$P w.fa ./w.fa",
     check_filenames,
     "parvel: cannot open output './w.fa': it is the input\n",
     2,
     {}},
    {"parvel_input_is_folder_output_untouched",
     "mkdir d && echo old >out.fa && $P d out.fa",
     check_filenames,
     "parvel: cannot read input 'd': Is a directory\n",
     2,
     {{"d/", ""}, {"out.fa", "old\n"}}},
    {"parvel_damaged_zstd",
     "zstd -q -c w.fa | head -c 12 >w.zst && $P w.zst out.fa",
     could_not_read,
     "parvel: 'w.zst': zstd stream ends early\n",
     2,
     {{"w.zst", ""}, {"out.fa", ""}}},
    // A temporary file that TMPDIR cannot take is named by TMPDIR's path, with the reason.
    {"qrix_list_decoded_without_tmpdir",
     "gzip -nc ids.txt >ids.gz && TMPDIR=/nonexistent $Q in.fa ids.gz t.txt f.fa",
     cat(banner, list_error),
     "qrix: cannot read list 'ids.gz': cannot write a temporary file in '/nonexistent' "
     "(TMPDIR): No such file or directory\n",
     2,
     {{"ids.gz", ""}, {"t.txt", ""}, {"f.fa", ""}}},
    {"qrix_repeated_records_piped_without_tmpdir",
     "printf 'x>r2\\nAC\\nG\\n>r2\\nAC\\nG\\n' | TMPDIR=/nonexistent $Q /dev/stdin ids.txt "
     "t.txt f.fa",
     cat(banner, could_not_read),
     "qrix: cannot keep the text after repeated records of '/dev/stdin': cannot write a "
     "temporary file in '/nonexistent' (TMPDIR): No such file or directory\n",
     2,
     {{"t.txt", ""}, {"f.fa", ""}}},
    {"qrix_repeated_records_compressed_without_tmpdir",
     "printf 'x>r2\\nAC\\nG\\n>r2\\nAC\\nG\\n' | gzip -n >in.gz && TMPDIR=/nonexistent $Q in.gz "
     "ids.txt t.txt f.fa",
     cat(banner, could_not_read),
     "qrix: cannot keep the text after repeated records of 'in.gz': cannot write a "
     "temporary file in '/nonexistent' (TMPDIR): No such file or directory\n",
     2,
     {{"in.gz", ""}, {"t.txt", ""}, {"f.fa", ""}}},
    // A zero byte, not the file's end, stops table mode inside a header line.
    {"qrix_zero_byte_in_header",
     "printf '>a\\nAC\\n>b\\0x\\nGG\\n' >z.fa && $Q z.fa t.txt",
     cat(banner, malformatted),
     "qrix: 'z.fa': a zero byte ends the text inside a header line\n",
     1,
     {{"z.fa", std::string(">a\nAC\n>b\0x\nGG\n", 14)}, {"t.txt", "a\t2\n"}}},
    {"qrix_zero_byte_in_header_piped",
     "printf '>a\\nAC\\n>b\\0x\\nGG\\n' | $Q /dev/stdin t.txt",
     cat(banner, malformatted),
     "qrix: '/dev/stdin': a zero byte ends the text inside a header line\n",
     1,
     {{"t.txt", "a\t2\n"}}},
};

class FailureLine : public ::testing::TestWithParam<shell_case> {};

TEST_P(FailureLine, NamesTheFileAndTheReason) {
    shell_case c = GetParam();
    // A cut compressed file's bytes are whatever the tool wrote: they are read back.
    if (c.changed.count("in.gz") != 0 || c.changed.count("w.zst") != 0 ||
        c.changed.count("ids.gz") != 0) {
        scratch_dir probe;
        for (const auto& [name, bytes] : fixture_files())
            write_file(probe / name, bytes);
        const std::string make = c.command.substr(0, c.command.find(" && "));
        ASSERT_EQ(run_program("/bin/bash", {"-c", make}, probe.path).status, 0);
        for (const char* name : {"in.gz", "w.zst", "ids.gz"})
            if (c.changed.count(name) != 0) c.changed[name] = read_file(probe / name);
    }
    expect_shell_run(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureLine, ::testing::ValuesIn(failure_lines), case_name);

// ---- Closed standard descriptors: no file the program opens takes their numbers.

const shell_case closed_descriptors[] = {
    {"qrix_table", "$Q in.fa t.txt <&- >&-", "", "", 0, {{"t.txt", table_rows}}},
    {"qrix_filter",
     "$Q in.fa ids.txt t.txt f.fa <&- >&-",
     "",
     "",
     0,
     {{"t.txt", filter_rows}, {"f.fa", filtered}}},
    {"qrix_all_three", "$Q in.fa t.txt <&- >&- 2>&-", "", "", 0, {{"t.txt", table_rows}}},
    {"qrix_failure_still_says_why",
     "$Q none.fa t.txt >&-",
     "",
     "qrix: cannot open input 'none.fa': No such file or directory\n",
     2,
     {{"t.txt", ""}}},
    {"qrix_standard_error_closed",
     "$Q in.fa t.txt 2>&-",
     cat(banner, table_done),
     "",
     0,
     {{"t.txt", table_rows}}},
    {"parvel_all_three", "$P w.fa out.fa <&- >&- 2>&-", "", "", 0, {{"out.fa", linear}}},
    {"parvel_failure_message_lost", "$P none.fa out.fa >&- 2>&-", "", "", 2, {}},
};

class ClosedDescriptors : public ::testing::TestWithParam<shell_case> {};

TEST_P(ClosedDescriptors, NeverReceiveAMessage) {
    expect_shell_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDescriptors, ::testing::ValuesIn(closed_descriptors),
                         case_name);

// ---- Messages that cannot be written turn a run's status 0 into 2; other statuses stay.

const std::string full_stdout =
    "qrix: cannot write messages to standard output: No space left on device\n";

const shell_case failed_messages[] = {
    {"qrix_table", "$Q in.fa t.txt >/dev/full", "", full_stdout, 2, {{"t.txt", table_rows}}},
    {"qrix_filter",
     "$Q in.fa ids.txt t.txt f.fa >/dev/full",
     "",
     full_stdout,
     2,
     {{"t.txt", filter_rows}, {"f.fa", filtered}}},
    {"qrix_failure_keeps_its_status",
     "$Q none.fa t.txt >/dev/full",
     "",
     "qrix: cannot open input 'none.fa': No such file or directory\n",
     2,
     {{"t.txt", ""}}},
    {"qrix_malformatted_keeps_status_1",
     "$Q bad.fa t.txt >/dev/full",
     "",
     "qrix: 'bad.fa': the file ends inside a header line\n",
     1,
     {{"t.txt", "r1\t2\n"}}},
    {"qrix_usage_keeps_status_1",
     "$Q in.fa >/dev/full",
     "",
     "qrix: usage: 2 or 4 file names are expected, 1 given\n",
     1,
     {}},
    {"qrix_messages_to_standard_error_are_unaffected",
     "$Q in.fa /dev/stdout >out.txt",
     "",
     cat(banner, table_done),
     0,
     {{"out.txt", table_rows}}},
    // After the first message that could not be written none is attempted: one write. The
    // leak checker of a sanitized build cannot run under strace.
    {"qrix_no_message_after_a_lost_one",
     "ASAN_OPTIONS=detect_leaks=0 strace -o w.log -e trace=write $Q in.fa ids.txt t.txt f.fa "
     ">/dev/full; echo status $?; "
     "grep -c '^write(1,' w.log; rm w.log",
     "status 2\n1\n",
     full_stdout,
     0,
     {{"t.txt", filter_rows}, {"f.fa", filtered}}},
    // An output on the device of standard output, by any name: the messages go to standard
    // error, where they are read.
    {"qrix_table_on_the_device_of_standard_output",
     "$Q in.fa /dev/stdout >/dev/full",
     "",
     cat(banner, "Considered 2 records\n", not_written,
         "qrix: cannot write table '/dev/stdout': No space left on device\n"),
     2,
     {}},
    {"qrix_filter_table_on_dev_fd_1",
     "$Q in.fa ids.txt /dev/fd/1 f.fa >/dev/full",
     "",
     cat(banner,
         "There were 2 records in the fasta.\nConsidered 1 records (1 written, 0 skipped)\n",
         not_written, "qrix: cannot write table '/dev/fd/1': No space left on device\n"),
     2,
     {{"f.fa", filtered}}},
    {"parvel_output_on_the_device_of_standard_output",
     "$P w.fa /dev/stdout >/dev/full",
     "",
     cat(not_written, "parvel: cannot write output '/dev/stdout': No space left on device\n"),
     2,
     {}},
    // parvel prints nothing when it succeeds.
    {"parvel_done", "$P w.fa out.fa >/dev/full", "", "", 0, {{"out.fa", linear}}},
    {"parvel_failure_keeps_its_status",
     "$P none.fa out.fa >/dev/full",
     "",
     "parvel: cannot open input 'none.fa': No such file or directory\n",
     2,
     {}},
};

class FailedMessages : public ::testing::TestWithParam<shell_case> {};

TEST_P(FailedMessages, EndTheRunWithStatus2) {
    expect_shell_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedMessages, ::testing::ValuesIn(failed_messages), case_name);

// ---- An input cut while it is mapped: the rows and the text produced before the cut reach
// the output. The output is a FIFO that the test reads, so that the program is held at its
// first writes; the input is cut on a page boundary far beyond them, so that the first read
// past the cut raises a bus error rather than finding zero bytes in a page partly kept.

std::string short_records(uint64_t n) {
    std::string text;
    for (uint64_t i = 0; i < n; ++i)
        text += cat(">r", std::to_string(i), "\nACGTACGT\n");
    return text;
}

// Reads the FIFO to its end, running cut once the first bytes have arrived.
std::string read_fifo_cutting(const std::string& path, const std::function<void()>& cut,
                              const std::atomic<bool>& over) {
    std::string got;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return got;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2) == 0) {
            if (over) break;
            continue;
        }
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) continue;
        if (got.empty()) cut();
        got.append(buffer, 0, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// Runs program with its output the FIFO out.fifo, and `action` once the first bytes arrive.
run_result run_held(const scratch_dir& dir, const char* program,
                    const std::vector<std::string>& args, const std::function<void()>& action,
                    std::string* got) {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo((dir / "out.fifo").c_str(), 0644), 0);
    std::atomic<bool> over{false};
    run_result r;
    std::thread run([&] {
        r = run_program(program, args, dir.path);
        over = true;
    });
    *got = read_fifo_cutting(dir / "out.fifo", action, over);
    run.join();
    return r;
}

run_result run_cut(const scratch_dir& dir, const char* program,
                   const std::vector<std::string>& args, off_t cut_at, std::string* got) {
    return run_held(
        dir, program, args, [&] { EXPECT_EQ(truncate((dir / "in.fa").c_str(), cut_at), 0); }, got);
}

// Rows of the records that end before byte `before` of text.
std::string rows_before(const std::string& text, size_t before) {
    std::string rows;
    for (size_t at = 0; at < text.size();) {
        const size_t header_end = text.find('\n', at);
        const size_t end = text.find('\n', header_end + 1);
        if (end >= before) break;
        rows += cat(text.substr(at + 1, header_end - at - 1), "\t",
                    std::to_string(end - header_end - 1), "\n");
        at = end + 1;
    }
    return rows;
}

TEST(CutInput, TableRowsProducedBeforeTheCutReachTheTable) {
    scratch_dir dir;
    const std::string text = short_records(1 << 20); // 17 MiB or so
    write_file(dir / "in.fa", text);
    const size_t cut_at = 8 << 20;
    std::string got;
    const run_result r = run_cut(dir, QRIX_PATH, {"in.fa", "out.fifo"}, cut_at, &got);
    EXPECT_EQ(r.out, cat(banner, input_changed));
    EXPECT_EQ(r.err, "qrix: 'in.fa': the file changed while it was read\n");
    EXPECT_EQ(r.status, 2);
    // Every row up to the cut, save those whose search for an LF read a vector past it.
    const std::string all = rows_before(text, cut_at), most = rows_before(text, cut_at - 64);
    EXPECT_EQ(first_difference(got, all.substr(0, got.size())), "");
    EXPECT_GE(got.size(), most.size());
}

TEST(CutInput, ParvelKeepsEverythingJoinedUpToTheCut) {
    scratch_dir dir;
    std::string text;
    for (int i = 0; i < 1 << 19; ++i)
        text += cat(">r", std::to_string(i), "\nACGT\nAC\n");
    write_file(dir / "in.fa", text);
    const size_t cut_at = (4 << 20) + (64 << 10); // inside a block of the join
    std::string got;
    const run_result r = run_cut(dir, PARVEL_PATH, {"in.fa", "out.fifo"}, cut_at, &got);
    EXPECT_EQ(r.out, could_not_read);
    EXPECT_EQ(r.err, "parvel: 'in.fa': the file changed while it was read\n");
    EXPECT_EQ(r.status, 2);
    // The text up to the cut, joined, with no final LF: the last record is cut short.
    std::string joined = parvel::linearize_bytes(std::string_view(text).substr(0, cut_at),
                                                 parvel::line_piece, parvel::io_block);
    joined.pop_back();
    EXPECT_EQ(first_difference(got, joined), "");
}

// The same size, other bytes and a new modification time: the file was first given a time
// long past, which no write can leave in place.
TEST(CutInput, ParvelNoticesAnInputRewrittenInPlace) {
    scratch_dir dir;
    const std::string text = short_records(1 << 20);
    write_file(dir / "in.fa", text);
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.fa").c_str(), old, 0), 0);
    const auto rewrite = [&] {
        const std::string other(text.size(), 'T');
        const int fd = open((dir / "in.fa").c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        close(fd);
    };
    std::string got;
    const run_result r = run_held(dir, PARVEL_PATH, {"in.fa", "out.fifo"}, rewrite, &got);
    EXPECT_EQ(r.out, could_not_read);
    EXPECT_EQ(r.err, "parvel: 'in.fa': the file changed while it was read\n");
    EXPECT_EQ(r.status, 2);
    // What was joined is kept: the records read before the rewrite begin the output.
    EXPECT_EQ(got.substr(0, 17), ">r0\nACGTACGT\n>r1\n");
}

// qrix names the file that changed: here the list, cut while the records it names are
// copied into the filtered FASTA, which the test holds.
TEST(CutInput, QrixNamesTheListThatChanged) {
    scratch_dir dir;
    write_file(dir / "in.fa", cat(">big\n", std::string(1 << 20, 'G'), "\n>small\nC\n"));
    std::string list;
    for (int i = 0; i < 200; ++i)
        list += "big\tcopy\n";
    write_file(dir / "ids.txt", list);
    const auto cut = [&] { EXPECT_EQ(truncate((dir / "ids.txt").c_str(), 0), 0); };
    std::string got;
    const run_result r =
        run_held(dir, QRIX_PATH, {"in.fa", "ids.txt", "t.txt", "out.fifo"}, cut, &got);
    EXPECT_EQ(r.out, cat(banner, "There were 2 records in the fasta.\n", input_changed));
    EXPECT_EQ(r.err, "qrix: 'ids.txt': the file changed while it was read\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(got.size(), 200u << 20);
}

// ---- A window that memory cannot hold is a lack of memory, not a read error. The windows
// are made large by rewriting the frame's or the block's header of a small stream.

// Linear already, so that both programs read it as it is.
const std::string window_text = ">w\nACGTAC\n>v\nT\n";

// A zstd frame of unknown size declares its window: 2^30 bytes here.
std::string zstd_with_large_window() {
    std::string frame = fixtures::run_tool("zstd", {"-c", "-q"}, window_text);
    EXPECT_GT(frame.size(), 6u);
    EXPECT_EQ(frame[4] & 0x20, 0) << "the frame has no window descriptor";
    frame[5] = static_cast<char>(20 << 3);
    return frame;
}

uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xffffffff;
    for (const unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// An xz block whose LZMA2 dictionary is 1 GiB, its header's CRC32 made to match.
std::string xz_with_large_window() {
    std::string stream = fixtures::run_tool("xz", {"-c", "-T1"}, window_text);
    const size_t header = 12, size = (static_cast<unsigned char>(stream[header]) + 1) * 4;
    const size_t lzma2 = stream.find("\x21\x01", header);
    EXPECT_LT(lzma2 + 2, header + size - 4) << "no LZMA2 filter in the block header";
    stream[lzma2 + 2] = 36; // 2 << (36 / 2 + 11)
    const uint32_t crc = crc32_of(stream.substr(header, size - 4));
    for (int i = 0; i < 4; ++i)
        stream[header + size - 4 + i] = static_cast<char>(crc >> (8 * i));
    return stream;
}

struct window_case {
    std::string name;
    std::string (*make)();
    std::string file;
    std::string reason;
};

void PrintTo(const window_case& c, std::ostream* os) {
    *os << c.name;
}

const window_case window_cases[] = {
    {"zstd", zstd_with_large_window, "in.zst", "no memory for the zstd window"},
    {"xz", xz_with_large_window, "in.xz", "no memory for the xz window"},
};

class WindowMemory : public ::testing::TestWithParam<window_case> {};

#ifndef TESTS_UNDER_ASAN
run_result run_limited(const scratch_dir& dir, const char* program,
                       const std::vector<std::string>& args) {
    std::string script = "ulimit -v 262144 && exec \"$0\"";
    for (const std::string& a : args)
        script += " " + a;
    return run_program("/bin/sh", {"-c", script, program}, dir.path);
}
#endif

TEST_P(WindowMemory, IsOutOfMemoryUnderALimitAndDecodesWithout) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer needs far more address space than the limit";
#else
    const window_case& c = GetParam();
    scratch_dir dir;
    const std::string bytes = c.make();
    write_file(dir / c.file, bytes);
    run_result r = run_limited(dir, PARVEL_PATH, {c.file, "out.fa"});
    EXPECT_EQ(r.out, out_of_memory);
    EXPECT_EQ(r.err, cat("parvel: '", c.file, "': ", c.reason, "\n"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(dir / "out.fa"), "");
    r = run_limited(dir, QRIX_PATH, {c.file, "t.txt"});
    EXPECT_EQ(r.out, cat(banner, out_of_memory));
    EXPECT_EQ(r.err, cat("qrix: cannot read input '", c.file, "': ", c.reason, "\n"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(dir / "t.txt"), "");
    // Without the limit the same stream decodes.
    r = run_program(PARVEL_PATH, {c.file, "out.fa"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out.fa"), ">w\nACGTAC\n>v\nT\n");
    r = run_program(QRIX_PATH, {c.file, "t.txt"}, dir.path);
    EXPECT_EQ(r.out, cat(banner, table_done));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "t.txt"), "w\t6\nv\t1\n");
    EXPECT_EQ(folder_difference(
                  folder_contents(dir.path),
                  {{c.file, bytes}, {"out.fa", ">w\nACGTAC\n>v\nT\n"}, {"t.txt", "w\t6\nv\t1\n"}}),
              "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, WindowMemory, ::testing::ValuesIn(window_cases), case_name);

// ---- The table's writes go on after a signal interrupts them, whole or in part.

void on_alarm(int) {}

TEST(WriteRetries, InterruptedWritesLoseNoByte) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string read_back;
    // The reader blocks the alarm, so that it interrupts only the writes.
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0) read_back.append(buffer, static_cast<size_t>(n));
            if (read_back.size() % (1 << 20) < sizeof buffer) usleep(2000);
        }
        close(ends[0]);
    });
    struct sigaction action {};
    action.sa_handler = on_alarm; // no SA_RESTART: a blocked write returns early
    struct sigaction before {};
    sigaction(SIGALRM, &action, &before);
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    std::string written;
    {
        qrix::out_stream out;
        ASSERT_TRUE(out.open(qrix::owned_file(fdopen(ends[1], "wb")), 1 << 20));
        for (int i = 0; i < 400000; ++i) {
            const std::string row = cat("row", std::to_string(i), "\n");
            out.write(row.data(), row.size());
            written += row;
        }
        EXPECT_TRUE(out.finish());
    }
    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    reader.join();
    EXPECT_EQ(first_difference(read_back, written), "");
}

// ---- The progress line: on a terminal only, after a second, cleared before any message and
// at the end. The input is a FIFO fed in two parts a little more than a second apart.

void feed_slowly(const std::string& fifo, const std::string& first, const std::string& rest) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const auto put = [fd](const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    };
    put(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    put(rest);
    close(fd);
}

struct progress_case {
    std::string name;
    const char* program;
    std::vector<std::string> args;
    std::string fed;        // fed into in.fifo in two halves
    std::string file;       // the output file's name
    std::string file_bytes; // and its bytes
    std::string before;     // what the terminal shows before the progress line
    std::string after;      // and after it is cleared
};

void PrintTo(const progress_case& c, std::ostream* os) {
    *os << c.name;
}

std::string wrapped_input() {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += cat(">r", std::to_string(i), "\nACGTACGT\nAC\n");
    return text;
}

std::string linear_of(const std::string& text) {
    return parvel::linearize_bytes(text, parvel::line_piece, parvel::io_block);
}

// A terminal shows an LF as CR LF.
std::string on_screen(const std::string& text) {
    std::string shown;
    for (const char c : text)
        shown += c == '\n' ? "\r\n" : std::string(1, c);
    return shown;
}

// "812 B", "3.4 MiB" and the like.
bool is_size(std::string_view s) {
    const size_t space = s.find(' ');
    if (space == 0 || space == std::string_view::npos) return false;
    const std::string_view number = s.substr(0, space), unit = s.substr(space + 1);
    return number.find_first_not_of("0123456789.") == std::string_view::npos &&
           (unit == "B" || unit == "KiB" || unit == "MiB" || unit == "GiB");
}

// "<read>, <rate>/s" or "<read> of <total>, <rate>/s".
bool is_progress_text(std::string_view s) {
    const size_t comma = s.rfind(", ");
    if (comma == std::string_view::npos || !s.ends_with("/s")) return false;
    const std::string_view read = s.substr(0, comma);
    const size_t of = read.find(" of ");
    const bool sizes = of == std::string_view::npos
                           ? is_size(read)
                           : is_size(read.substr(0, of)) && is_size(read.substr(of + 4));
    return sizes && is_size(s.substr(comma + 2, s.size() - comma - 4));
}

// One progress line or more, each drawn over the last from the line's start and erasing
// the rest of it, then the line cleared.
bool is_progress(std::string_view screen) {
    const std::string_view erase = "\033[K", clear = "\r\033[K";
    if (!screen.ends_with(clear)) return false;
    screen.remove_suffix(clear.size());
    int lines = 0;
    while (!screen.empty()) {
        const size_t end = screen.find(erase);
        if (screen[0] != '\r' || end == std::string_view::npos ||
            !is_progress_text(screen.substr(1, end - 1)))
            return false;
        screen.remove_prefix(end + erase.size());
        ++lines;
    }
    return lines > 0;
}

std::vector<progress_case> progress_cases() {
    const std::string text = wrapped_input(), gz = fixtures::gzip(linear_of(text));
    std::string rows;
    for (int i = 0; i < 20000; ++i)
        rows += cat("r", std::to_string(i), "\t10\n");
    return {
        {"parvel_from_a_pipe",
         PARVEL_PATH,
         {"in.fifo", "out.fa"},
         text,
         "out.fa",
         linear_of(text),
         "",
         ""},
        {"qrix_decoding_gzip",
         QRIX_PATH,
         {"in.fifo", "t.txt"},
         gz,
         "t.txt",
         rows,
         on_screen(banner),
         on_screen("Considered 20000 records\nDone.\n")},
        {"qrix_from_a_pipe",
         QRIX_PATH,
         {"in.fifo", "t.txt"},
         linear_of(text),
         "t.txt",
         rows,
         on_screen(banner),
         on_screen("Considered 20000 records\nDone.\n")},
    };
}

class Progress : public ::testing::TestWithParam<progress_case> {};

TEST_P(Progress, ShowsOnATerminalOnly) {
    const progress_case& c = GetParam();
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0644), 0);
    const size_t half = c.fed.size() / 2;
    std::thread feeder(feed_slowly, dir / "in.fifo", c.fed.substr(0, half), c.fed.substr(half));
    const terminal_result t = run_on_terminal(c.program, c.args, dir.path);
    feeder.join();
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(read_file(dir / c.file), c.file_bytes);
    ASSERT_EQ(t.screen.substr(0, c.before.size()), c.before);
    ASSERT_GE(t.screen.size(), c.before.size() + c.after.size());
    ASSERT_EQ(t.screen.substr(t.screen.size() - c.after.size()), c.after);
    const std::string progress =
        t.screen.substr(c.before.size(), t.screen.size() - c.before.size() - c.after.size());
    EXPECT_TRUE(is_progress(progress)) << progress;

    // Standard error not a terminal: the same run prints exactly what it always did.
    std::thread again(feed_slowly, dir / "in.fifo", c.fed.substr(0, half), c.fed.substr(half));
    const run_result r = run_program(c.program, c.args, dir.path);
    again.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.program == std::string(QRIX_PATH)
                         ? cat(banner, "Considered 20000 records\nDone.\n")
                         : "");
    EXPECT_EQ(read_file(dir / c.file), c.file_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Progress, ::testing::ValuesIn(progress_cases()), case_name);

// The meter's own timing and text, on a clock of the test's making.
TEST(ProgressMeter, WaitsASecondThenDrawsFourTimesASecondAtMost) {
    char line[base::progress_line_room];
    base::progress_meter off = base::meter_start(false, 0);
    EXPECT_EQ(base::meter_step(&off, 100, 5'000'000'000, line), 0u);
    base::progress_meter m = base::meter_start(true, 0);
    EXPECT_EQ(base::meter_step(&m, 100, 999'999'999, line), 0u);
    size_t n = base::meter_step(&m, 3 << 20, 1'000'000'000, line);
    EXPECT_EQ(std::string(line, n), "\r3.0 MiB, 3.0 MiB/s\033[K");
    EXPECT_EQ(base::meter_step(&m, 4 << 20, 1'249'999'999, line), 0u);
    m.total = uint64_t{5} << 30;
    n = base::meter_step(&m, uint64_t{1} << 30, 1'250'000'000, line);
    EXPECT_EQ(std::string(line, n), "\r1.0 GiB of 5.0 GiB, 819.2 MiB/s\033[K");
    EXPECT_TRUE(m.shown);
    n = base::meter_step(&m, 812, 2'000'000'000, line);
    EXPECT_EQ(std::string(line, n), "\r812 B of 5.0 GiB, 406 B/s\033[K");
}

} // namespace
