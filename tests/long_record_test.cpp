// A record longer than a stream's share of the memory room, read from a pipe or decoded from a
// compressed file: its window goes on in TMPDIR, the outputs are those of the mapped file byte
// for byte, and where TMPDIR cannot take the window the run is out of memory, never killed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compressed_fixtures.h"
#include "messages.h"
#include "run_program.h"

namespace {

// A long header and a long sequence line, each well past the window's share of the room that
// the address-space limit below leaves, among short records before and after them.
constexpr size_t long_line = 24'000'000;
const char limit[] = "ulimit -v 200000; ";

std::string long_records() {
    return cat(">lead\tfirst\nACGT\n>", std::string(long_line, 'H'), "\nAC\n>long\tseq\n",
               std::string(long_line, 'A'), "\n>s1\nAC\n>s2 x\nGGT");
}

struct long_case {
    const char* name;
    const char* command; // $0 is qrix; the input is in.fa, in.fa.gz or in.fa.zst
    const char* input;   // the name qrix is given
    bool filter;
};

const long_case long_cases[] = {
    {"table_from_a_pipe", "cat in.fa | \"$0\" /dev/stdin t.tab", "/dev/stdin", false},
    {"filter_from_a_pipe", "cat in.fa | \"$0\" /dev/stdin ids t.tab f.fa", "/dev/stdin", true},
    {"table_from_zstd", "exec \"$0\" in.fa.zst t.tab", "in.fa.zst", false},
    {"filter_from_zstd", "exec \"$0\" in.fa.zst ids t.tab f.fa", "in.fa.zst", true},
    {"filter_from_gzip", "exec \"$0\" in.fa.gz ids t.tab f.fa", "in.fa.gz", true},
};

class LongRecord : public testing::TestWithParam<long_case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new scratch_dir;
        const std::string input = long_records();
        write_file(*dir_ / "in.fa", input);
        write_file(*dir_ / "in.fa.gz", fixtures::gzip(input));
        write_file(*dir_ / "in.fa.zst", fixtures::zstd(input));
        write_file(*dir_ / "ids", "s1\nlong\nnone\nlead\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static scratch_dir* dir_;
};

scratch_dir* LongRecord::dir_ = nullptr;

run_result run_qrix(const std::string& dir, const std::string& command) {
    return run_program("/bin/sh", {"-c", command, QRIX_PATH}, dir);
}

// What the mapped file gives, with no limit: the outputs every other run must match.
struct mapped_outputs {
    run_result run;
    std::string table, filtered;
};

mapped_outputs from_the_mapped_file(const std::string& dir, bool filter) {
    const run_result run =
        run_qrix(dir, filter ? "exec \"$0\" in.fa ids m.tab m.fa" : "exec \"$0\" in.fa m.tab");
    return {run, read_file(dir + "/m.tab"), filter ? read_file(dir + "/m.fa") : ""};
}

TEST_P(LongRecord, OutputsAsFromTheMappedFileAndNothingLeftInTmpdir) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    const long_case& c = GetParam();
    const std::string dir = dir_->path;
    const mapped_outputs mapped = from_the_mapped_file(dir, c.filter);
    ASSERT_EQ(mapped.run.status, 0);
    const std::string header(long_line, 'H');
    EXPECT_EQ(mapped.table, c.filter ? "s1\t2\nlong\t24000000\nlead\t4\n"
                                     : cat("lead\tfirst\t4\n", header,
                                           "\t2\nlong\tseq\t24000000\ns1\t2\ns2 x\t3\n"));
    std::filesystem::create_directory(dir + "/tmp");
    const run_result r = run_qrix(dir, cat(limit, "TMPDIR=tmp; export TMPDIR; ", c.command));
    EXPECT_EQ(r.out, mapped.run.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir + "/t.tab") == mapped.table);
    if (c.filter) {
        EXPECT_TRUE(read_file(dir + "/f.fa") == mapped.filtered);
    }
    EXPECT_TRUE(folder_contents(dir + "/tmp").empty());
}

// The window that outgrows its memory needs TMPDIR; without it the run ends before the kernel
// would end it, and the diagnostic line names TMPDIR.
TEST_P(LongRecord, OutOfMemoryWhereTmpdirCannotTakeTheWindow) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    const long_case& c = GetParam();
    const run_result r =
        run_qrix(dir_->path, cat(limit, "TMPDIR=missing; export TMPDIR; ", c.command));
    EXPECT_EQ(r.out, banner + out_of_memory);
    EXPECT_EQ(r.err, cat("qrix: cannot read input '", c.input,
                         "': cannot write a temporary file in 'missing' (TMPDIR): No such file "
                         "or directory\n"));
    EXPECT_EQ(r.status, 3);
}

std::string case_name(const testing::TestParamInfo<long_case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Streamed, LongRecord, testing::ValuesIn(long_cases), case_name);

// A memory group far smaller than the record: its anonymous pages alone would fill the group,
// and the kernel would end the run; the window in TMPDIR lets the group write its pages back.
TEST(LongRecordInAMemoryGroup, FilterFromAPipeAsFromTheFile) {
    const memory_group group(64ull << 20);
    if (!group.made()) GTEST_SKIP() << "no memory group can be made here";
    scratch_dir dir;
    const std::string record = cat(">big\n", std::string(100'000'000, 'A'), "\n");
    write_file(dir / "in.fa", cat(">a\nAC\n", record, ">b\nG\n"));
    write_file(dir / "ids", "big\nb\n");
    const run_result r = run_qrix(dir.path, cat(group.enter(),
                                                "TMPDIR=. exec sh -c 'cat in.fa | "
                                                "\"$0\" /dev/stdin ids t.tab f.fa'",
                                                " \"$0\""));
    EXPECT_EQ(r.out, cat(banner, "There were 3 records in the fasta.\n",
                         "Considered 2 records (2 written, 0 skipped)\nDone.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "t.tab"), "big\t100000000\nb\t1\n");
    EXPECT_TRUE(read_file(dir / "f.fa") == cat(record, ">b\nG\n"));
}

} // namespace
