// parvel run as a program: its output files, messages and exit statuses, on small fixtures in
// a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages.h"
#include "reference/linearizer_cases.h"
#include "run_program.h"

namespace {

class ParvelCli : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    run_result parvel(const std::vector<std::string>& args, const std::string& stdin_path = "") {
        return run_program(PARVEL_PATH, args, dir_, stdin_path);
    }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            found.insert(entry.path().filename().string());
        return found;
    }

    std::string dir_;
};

TEST_F(ParvelCli, LinearizesEachText) {
    for (const reference::linearizer_case& c : reference::linearizer_cases) {
        SCOPED_TRACE(c.name);
        write_file(path("in.fa"), c.in);
        const run_result r = parvel({"in.fa", "out.fa"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(path("out.fa")), c.out);
    }
}

// Lines and headers longer than the program's blocks, and wrapped lines crossing every block
// end: the output is the same as for short ones.
TEST_F(ParvelCli, LongLinesCrossBlocks) {
    std::string header(2500000, 'h'), in, out;
    header.front() = '>';
    header.back() = '\n';
    const std::string sequence(3000000, 'A');
    in.append(header).append(sequence).append("\n>wrapped\n");
    out.append(header).append(sequence).append("\n>wrapped\n");
    for (int i = 0; i < 60000; ++i) {
        const std::string line(i % 97, static_cast<char>('C' + i % 3));
        in.append(line).append("\n");
        out.append(line);
    }
    out.append("\n");
    write_file(path("in.fa"), in);
    const run_result r = parvel({"in.fa", "out.fa"});
    EXPECT_EQ(r.status, 0);
    const std::string got = read_file(path("out.fa"));
    EXPECT_TRUE(got == out) << "output of " << got.size() << " bytes, " << out.size()
                            << " expected";
}

TEST_F(ParvelCli, UsageTouchesNoFile) {
    write_file(path("in.fa"), ">a\nAC\n");
    const std::vector<std::vector<std::string>> forms = {
        {}, {"in.fa"}, {"in.fa", "out.fa", "more.fa"}};
    for (const auto& args : forms) {
        SCOPED_TRACE(args.size());
        const run_result r = parvel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, parvel_usage);
        EXPECT_EQ(names(), std::set<std::string>{"in.fa"});
    }
}

struct open_case {
    const char* name;
    std::string in, out;
};

TEST_F(ParvelCli, FilesThatCannotBeOpened) {
    write_file(path("in.fa"), ">a\nAC\n");
    std::filesystem::create_directory(path("sub"));
    const open_case cases[] = {
        {"input_missing", "missing.fa", "out.fa"},
        {"output_folder_missing", "in.fa", "no/out.fa"},
        {"output_a_folder", "in.fa", "sub"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = parvel({c.in, c.out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, check_filenames);
        EXPECT_EQ(names(), (std::set<std::string>{"in.fa", "sub"}));
        EXPECT_EQ(read_file(path("in.fa")), ">a\nAC\n");
    }
}

// Opening the output as the input would empty the input before it is read.
TEST_F(ParvelCli, OutputThatIsTheInputLeavesItAlone) {
    const std::string in = ">a\nAC\nGT\n";
    write_file(path("in.fa"), in);
    std::filesystem::create_symlink("in.fa", path("soft.fa"));
    std::filesystem::create_hard_link(path("in.fa"), path("hard.fa"));
    for (const char* out : {"in.fa", "./in.fa", "soft.fa", "hard.fa"}) {
        SCOPED_TRACE(out);
        const run_result r = parvel({"in.fa", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, check_filenames);
        EXPECT_EQ(read_file(path("in.fa")), in);
    }
    const run_result r = parvel({"/dev/stdin", "hard.fa"}, path("in.fa"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(path("in.fa")), in);
}

TEST_F(ParvelCli, OutputThatExistsIsReplaced) {
    write_file(path("in.fa"), ">a\nAC\nGT\n");
    write_file(path("out.fa"), std::string(1000, 'x'));
    const run_result r = parvel({"in.fa", "out.fa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("out.fa")), ">a\nACGT\n");
}

// Space is allocated ahead of the writes into a regular file; what is left past the file's
// end is released, so the file holds no more space than its bytes take.
TEST_F(ParvelCli, OutputHoldsNoSpacePastItsEnd) {
    std::string in = ">a\n";
    for (int i = 0; i < 50000; ++i)
        in.append(60, 'A').append("\n");
    write_file(path("in.fa"), in);
    ASSERT_EQ(parvel({"in.fa", "out.fa"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat(path("out.fa").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3 + 3000000 + 1);
    EXPECT_LE(st.st_blocks * 512, st.st_size + (1 << 20));
}

TEST_F(ParvelCli, ReadAndWriteErrorsAreReported) {
    write_file(path("in.fa"), ">a\nAC\n");
    std::filesystem::create_directory(path("sub"));
    // A folder is refused at the open check, before the output is touched.
    run_result r = parvel({"sub", "out.fa"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, check_filenames);
    EXPECT_EQ(r.err, "parvel: cannot read input 'sub': Is a directory\n");
    EXPECT_FALSE(file_exists(path("out.fa")));
    r = parvel({"in.fa", "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, not_written);
    EXPECT_EQ(r.err, "parvel: cannot write output '/dev/full': No space left on device\n");
}

TEST_F(ParvelCli, StreamsThroughStandardInputAndOutput) {
    std::string in, out;
    for (int i = 0; i < 40000; ++i) {
        const std::string id = std::to_string(i);
        in.append(">r").append(id).append("\nACGTACGTAC\nGTACGT\n");
        out.append(">r").append(id).append("\nACGTACGTACGTACGT\n");
    }
    write_file(path("in.fa"), in);
    run_result r = parvel({"/dev/stdin", "/dev/stdout"}, path("in.fa"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == out);
    // Through pipes on both sides, which hand over the bytes in short reads.
    r = run_program("/bin/sh",
                    {"-c", "cat in.fa | \"$0\" /dev/stdin /dev/stdout | cat >out.fa", PARVEL_PATH},
                    dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(path("out.fa")) == out);
}

// Under a falling limit on address space, each run either cannot start at all, or reports
// the failed allocation, or succeeds: it never crashes or writes a wrong output.
TEST_F(ParvelCli, OutOfMemoryIsReported) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
#else
    write_file(path("in.fa"), ">a\nAC\nGT\n");
    int reported = 0, succeeded = 0;
    for (int mib = 64; mib >= 1; --mib) {
        SCOPED_TRACE(mib);
        std::filesystem::remove(path("out.fa"));
        const std::string script =
            "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" in.fa out.fa";
        const run_result r = run_program("/bin/sh", {"-c", script, PARVEL_PATH}, dir_);
        if (r.status == 0) {
            ++succeeded;
            EXPECT_EQ(read_file(path("out.fa")), ">a\nACGT\n");
        } else if (r.status == 3) {
            ++reported;
            EXPECT_EQ(r.out, out_of_memory);
        } else {
            EXPECT_EQ(r.status, 127); // the loader could not map the program's libraries
            EXPECT_NE(r.err.find("error while loading shared libraries"), std::string::npos);
        }
    }
    EXPECT_GT(reported, 0);
    EXPECT_GT(succeeded, 0);
#endif
}

} // namespace
