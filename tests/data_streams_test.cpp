// Outputs that would mix data: both outputs of filter mode naming one file, and an output that
// is standard output itself, where the messages must not land in the data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

const std::string input = ">a\tx\nAC\n>b\nG\n";
const std::string ids = "b\na\n";
const std::string table_rows = "a\tx\t2\nb\t1\n";
const std::string filtered = ">b\nG\n>a\tx\nAC\n";
const std::string filter_rows = "b\t1\na\t2\n";
const std::string filter_messages =
    cat(banner, "There were 2 records in the fasta.\nConsidered 2 records (2 written, 0 skipped)\n",
        "Done.\n");
const std::string old_bytes = "old output\n";

using folder = std::map<std::string, std::string>;

// ---- Both outputs of filter mode in one file.

struct shared_case {
    std::string name;
    std::function<void(const scratch_dir&)> setup; // beside in.fa, ids.txt and t.txt
    std::vector<std::string> args;
    std::string out;
    int status;
    folder after; // besides in.fa and ids.txt
};

void PrintTo(const shared_case& c, std::ostream* os) {
    *os << c.name;
}

void nothing(const scratch_dir&) {}

const shared_case shared_cases[] = {
    {"same_name",
     nothing,
     {"in.fa", "ids.txt", "t.txt", "t.txt"},
     banner + check_filenames,
     2,
     {{"t.txt", ""}}},
    {"dot_slash",
     nothing,
     {"in.fa", "ids.txt", "t.txt", "./t.txt"},
     banner + check_filenames,
     2,
     {{"t.txt", ""}}},
    {"symlink",
     [](const scratch_dir& d) { ASSERT_EQ(symlink("t.txt", (d / "l.txt").c_str()), 0); },
     {"in.fa", "ids.txt", "l.txt", "t.txt"},
     banner + check_filenames,
     2,
     {{"t.txt", ""}, {"l.txt", "-> t.txt"}}},
    {"hard_link",
     [](const scratch_dir& d) { ASSERT_EQ(link((d / "t.txt").c_str(), (d / "h.txt").c_str()), 0); },
     {"in.fa", "ids.txt", "t.txt", "h.txt"},
     banner + check_filenames,
     2,
     {{"t.txt", ""}, {"h.txt", ""}}},
    // Checked where the filtered FASTA is: before the list.
    {"list_missing_too",
     nothing,
     {"in.fa", "none.txt", "t.txt", "t.txt"},
     banner + check_filenames,
     2,
     {{"t.txt", ""}}},
    {"other_files",
     nothing,
     {"in.fa", "ids.txt", "t.txt", "f.fa"},
     filter_messages,
     0,
     {{"t.txt", filter_rows}, {"f.fa", filtered}}},
    {"dev_null_twice",
     nothing,
     {"in.fa", "ids.txt", "/dev/null", "/dev/null"},
     filter_messages,
     0,
     {{"t.txt", old_bytes}}},
};

class SharedOutput : public ::testing::TestWithParam<shared_case> {};

TEST_P(SharedOutput, EndsBeforeAnyOutputIsWritten) {
    const shared_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "in.fa", input);
    write_file(dir / "ids.txt", ids);
    write_file(dir / "t.txt", old_bytes);
    c.setup(dir);
    const run_result r = run_program(QRIX_PATH, c.args, dir.path);
    EXPECT_EQ(r.out, c.out);
    // Every failing case is the two outputs in one file.
    EXPECT_EQ(r.err, c.status == 0 ? ""
                                   : cat("qrix: cannot open filtered FASTA '", c.args[3],
                                         "': it is the table too\n"));
    EXPECT_EQ(r.status, c.status);
    folder expected = c.after;
    expected["in.fa"] = input;
    expected["ids.txt"] = ids;
    EXPECT_EQ(folder_difference(folder_contents(dir.path), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedOutput, ::testing::ValuesIn(shared_cases),
                         [](const auto& test_param) { return test_param.param.name; });

// ---- An output that is standard output: the data alone go there, the messages to standard
// error. Each command runs in bash, where standard output is a file or a pipe.

struct stdout_case {
    std::string name;
    std::string command; // $Q is qrix, $P parvel; in.fa, ids.txt and cut.gz are at hand
    std::string out;     // what reaches out.txt
    std::string err;     // standard error
    int status;
};

void PrintTo(const stdout_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string wrapped = ">a\nAC\nGT\n>b\nG\n";
const std::string linear = ">a\nACGT\n>b\nG\n";

const stdout_case stdout_cases[] = {
    {"table_to_dev_stdout_file", "$Q in.fa /dev/stdout >out.txt", table_rows,
     cat(banner, "Considered 2 records\nDone.\n"), 0},
    {"table_to_dev_fd_1", "$Q in.fa /dev/fd/1 >out.txt", table_rows,
     cat(banner, "Considered 2 records\nDone.\n"), 0},
    {"table_to_pipe", "$Q in.fa /dev/stdout | cat >out.txt", table_rows,
     cat(banner, "Considered 2 records\nDone.\n"), 0},
    {"table_named_as_redirected_file", "$Q in.fa out.txt >out.txt", table_rows,
     cat(banner, "Considered 2 records\nDone.\n"), 0},
    {"filtered_to_pipe", "$Q in.fa ids.txt t.txt /dev/stdout | cat >out.txt", filtered,
     filter_messages, 0},
    {"filter_table_to_pipe", "$Q in.fa ids.txt /dev/stdout f.fa | cat >out.txt", filter_rows,
     filter_messages, 0},
    {"both_outputs_to_pipe", "$Q in.fa ids.txt /dev/stdout /dev/stdout | cat >out.txt", "",
     cat(banner, check_filenames,
         "qrix: cannot open filtered FASTA '/dev/stdout': it is the table too\n"),
     2},
    {"input_missing", "$Q none.fa /dev/stdout | cat >out.txt", "",
     cat(banner, check_filenames, "qrix: cannot open input 'none.fa': No such file or directory\n"),
     2},
    {"parvel_to_pipe", "$P w.fa /dev/stdout | cat >out.txt", linear, "", 0},
    {"parvel_cut_gzip_to_pipe", "$P cut.gz /dev/stdout | cat >out.txt", ">a\nACGT",
     cat(could_not_read, "parvel: 'cut.gz': gzip stream ends early\n"), 2},
    // Nothing changes where no output is standard output, or where it is a terminal-like
    // device or /dev/null, or where the command line is a usage error.
    {"table_to_file", "$Q in.fa t.txt >out.txt", cat(banner, "Considered 2 records\nDone.\n"), "",
     0},
    {"table_to_dev_null", "$Q in.fa /dev/stdout >/dev/null && : >out.txt", "", "", 0},
    {"usage_with_dev_stdout", "$Q in.fa /dev/stdout x | cat >out.txt", banner + qrix_usage,
     "qrix: usage: 2 or 4 file names are expected, 3 given\n", 1},
    {"parvel_usage_with_dev_stdout", "$P /dev/stdout | cat >out.txt", parvel_usage,
     "parvel: usage: 2 file names are expected, 1 given\n", 1},
};

class StandardOutput : public ::testing::TestWithParam<stdout_case> {};

TEST_P(StandardOutput, CarriesTheDataAlone) {
    const stdout_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "in.fa", input);
    write_file(dir / "ids.txt", ids);
    write_file(dir / "w.fa", wrapped);
    // A gzip stream of the wrapped input, cut inside its data.
    const run_result gz =
        run_program("/bin/bash", {"-c", "gzip -c w.fa | head -c 25 >cut.gz"}, dir.path);
    ASSERT_EQ(gz.status, 0) << gz.err;
    const std::string script =
        cat("set -o pipefail; Q=", QRIX_PATH, "; P=", PARVEL_PATH, "; ", c.command);
    const run_result r = run_program("/bin/bash", {"-c", script}, dir.path);
    EXPECT_EQ(read_file(dir / "out.txt"), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardOutput, ::testing::ValuesIn(stdout_cases),
                         [](const auto& test_param) { return test_param.param.name; });

} // namespace
