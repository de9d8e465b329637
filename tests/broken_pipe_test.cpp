// Standard output a pipe whose reader has left before the run began, so that every write to
// it fails with a broken pipe. Every file output is still written whole. Where only the
// messages went there, the run ends with status 2 and says so on standard error; where data
// went there, it ends as a program killed by SIGPIPE, after the other outputs are whole.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

using folder = std::map<std::string, std::string>;

constexpr int killed_by_sigpipe = 128 + SIGPIPE;

// Rows and records of a few MiB: more than any output buffer holds, so that writes to the
// broken pipe happen during the pass and at its end.
struct fixture {
    std::string input, ids, table_rows, filter_rows, filtered, wrapped;
};

const fixture& files() {
    static const fixture f = [] {
        fixture x;
        for (int i = 0; i < 40000; ++i) {
            const std::string id = cat("r", std::to_string(i));
            const std::string sequence(30 + i % 50, "ACGT"[i % 4]);
            x.input += cat(">", id, "\n", sequence, "\n");
            x.table_rows += cat(id, "\t", std::to_string(sequence.size()), "\n");
            x.wrapped +=
                cat(">", id, "\n", sequence.substr(0, 20), "\n", sequence.substr(20), "\n");
            if (i % 2 == 0) {
                x.ids += cat(id, "\n");
                x.filter_rows += cat(id, "\t", std::to_string(sequence.size()), "\n");
                x.filtered += cat(">", id, "\n", sequence, "\n");
            }
        }
        return x;
    }();
    return f;
}

struct pipe_case {
    std::string name;
    bool qrix;
    std::vector<std::string> args;
    int status;
    std::string err; // exactly, where the run ends with status 2
    folder written;  // every file output, whole
};

void PrintTo(const pipe_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string messages_lost = "qrix: cannot write messages to standard output: Broken pipe\n";

std::vector<pipe_case> cases() {
    const fixture& f = files();
    return {
        {"qrix_table_messages",
         true,
         {"in.fa", "t.txt"},
         2,
         messages_lost,
         {{"t.txt", f.table_rows}}},
        {"qrix_filter_messages",
         true,
         {"in.fa", "ids.txt", "t.txt", "f.fa"},
         2,
         messages_lost,
         {{"t.txt", f.filter_rows}, {"f.fa", f.filtered}}},
        {"qrix_table_data", true, {"in.fa", "/dev/stdout"}, killed_by_sigpipe, "", {}},
        {"qrix_filter_table_data",
         true,
         {"in.fa", "ids.txt", "/dev/stdout", "f.fa"},
         killed_by_sigpipe,
         "",
         {{"f.fa", f.filtered}}},
        {"qrix_filtered_data",
         true,
         {"in.fa", "ids.txt", "t.txt", "/dev/fd/1"},
         killed_by_sigpipe,
         "",
         {{"t.txt", f.filter_rows}}},
        {"parvel_data", false, {"w.fa", "/dev/stdout"}, killed_by_sigpipe, "", {}},
    };
}

class BrokenPipe : public ::testing::TestWithParam<pipe_case> {};

TEST_P(BrokenPipe, NoFileOutputLosesARow) {
    const pipe_case& c = GetParam();
    const fixture& f = files();
    scratch_dir dir;
    const folder inputs{{"in.fa", f.input}, {"ids.txt", f.ids}, {"w.fa", f.wrapped}};
    for (const auto& [name, bytes] : inputs)
        write_file(dir / name, bytes);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]); // the reader has left
    const int pid = start_program(c.qrix ? QRIX_PATH : PARVEL_PATH, c.args, dir.path, ends[1]);
    close(ends[1]);
    const run_result r = wait_for_program(pid, dir.path, "");
    EXPECT_EQ(r.status, c.status);
    if (c.status == killed_by_sigpipe) {
        // The messages before the reader left are there; nothing is said after it.
        EXPECT_EQ(r.err.rfind(c.qrix ? banner : "", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.qrix ? "qrix:" : "parvel:"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, c.err);
    }
    folder expected = inputs;
    for (const auto& [name, bytes] : c.written)
        expected[name] = bytes;
    EXPECT_EQ(folder_difference(folder_contents(dir.path), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenPipe, ::testing::ValuesIn(cases()),
                         [](const auto& test_param) { return test_param.param.name; });

} // namespace
