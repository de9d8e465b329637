// Filter mode on inputs read as streams, end to end: a pipe, a compressed file and a
// compressed pipe give the plain file's outputs, records repeated byte for byte included.
// Repeated records give the same copy and row whichever is met, unless one of them is not
// linear FASTA where the other is: they are then ordered by the text after them, kept in TMPDIR
// from the first such record on, and only such a run fails without TMPDIR.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "base/diagnostic.h"
#include "bytes_view.h"
#include "compressed_fixtures.h"
#include "filter_run.h"
#include "run_program.h"

using namespace std::string_literals;
using fixtures::gzip;

namespace {

const std::string could_not_read = "I/O ERROR. Could not read input.\n";

struct filter_outputs {
    run_result run;
    std::string table, filtered;
};

// qrix on the input, or on a pipe that cat feeds it into, with TMPDIR as given.
filter_outputs run_qrix(const scratch_dir& dir, const std::string& input, bool piped,
                        const std::string& tmpdir) {
    const std::string command =
        piped ? cat("cat ", input, " | TMPDIR=", tmpdir, " \"$0\" /dev/stdin ids.txt t.tab f.fa")
              : cat("TMPDIR=", tmpdir, " exec \"$0\" ", input, " ids.txt t.tab f.fa");
    filter_outputs o{run_program("/bin/sh", {"-c", command, QRIX_PATH}, dir.path), "", ""};
    o.table = read_file(dir / "t.tab");
    o.filtered = read_file(dir / "f.fa");
    return o;
}

struct stream_case {
    const char* name;
    std::string text; // ids.txt asks for "r", "s", "t" and "u"
    bool needs_text;  // two records of a listed ID are equal byte for byte, one inside a line
};

std::string records(int from, int to, const char* id) {
    std::string text;
    for (int i = from; i < to; ++i)
        text +=
            cat(">", id, "\tnumber ", std::to_string(i), "\n", std::string(20 + i % 7, 'A'), "\n");
    return text;
}

const stream_case cases[] = {
    {"distinct records", cat(records(0, 50, "r"), ">s\nCC\n>t\tx\nGG\n", records(50, 60, "u")),
     false},
    {"a repeated record", cat(">r\tsame\nAC\n>s\nCC\n>r\tsame\nAC\n>t\nG\n>u\n"), false},
    {"repeats in runs", cat(records(0, 9, "r"), records(0, 9, "r"), records(0, 9, "r")), false},
    // The same bytes at a line's start, followed by a line that is no header, and inside a
    // line: whichever the search meets tells whether the warning is printed.
    {"a repeated record inside a line", ">s\nCC\nx>r\nAC\nG\n>r\nAC\nG\n>t\nT\n", true},
    {"a zero byte", cat(">r\nAC\n>s\nC"s, std::string(1, '\0'), "\n>t\nG\n"), false},
    {"a wrapped record and an end without LF", ">r\nAC\nGT\n>s\nCC\n>t\nG", false},
};

void PrintTo(const stream_case& c, std::ostream* os) {
    *os << c.name;
}

class FilterStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(FilterStream, GivesThePlainFilesOutputs) {
    const stream_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "in.fa", c.text);
    write_file(dir / "in.fa.gz", gzip(c.text));
    write_file(dir / "ids.txt", "r\ns\nt\nzz\nu\nr\n");
    std::filesystem::create_directory(dir / "tmp");
    const filter_outputs plain = run_qrix(dir, "in.fa", false, "tmp");
    ASSERT_EQ(plain.run.status, 0) << plain.run.out;
    for (const char* input : {"in.fa", "in.fa.gz"}) {
        for (const bool piped : {false, true}) {
            if (!piped && std::string(input) == "in.fa") continue; // mapped, not streamed
            SCOPED_TRACE(cat(input, piped ? " through a pipe" : ""));
            for (const char* tmpdir : {"tmp", "missing"}) {
                SCOPED_TRACE(cat("TMPDIR ", tmpdir));
                const filter_outputs o = run_qrix(dir, input, piped, tmpdir);
                // Such records need the text after them, which the store keeps in TMPDIR.
                const bool fails = c.needs_text && std::string(tmpdir) == "missing";
                if (fails) {
                    EXPECT_EQ(o.run.status, 2);
                    EXPECT_EQ(o.run.out.substr(o.run.out.find('\n') + 1), could_not_read);
                    EXPECT_EQ(o.run.err,
                              cat("qrix: cannot keep the text after repeated records of '",
                                  piped ? "/dev/stdin" : input,
                                  "': cannot write a temporary file in 'missing' "
                                  "(TMPDIR): No such file or directory\n"));
                    continue;
                }
                EXPECT_EQ(o.run.status, 0) << o.run.out << o.run.err;
                EXPECT_EQ(o.run.out, plain.run.out);
                EXPECT_EQ(o.run.err, "");
                EXPECT_EQ(first_difference(o.table, plain.table), "");
                EXPECT_EQ(first_difference(o.filtered, plain.filtered), "");
            }
            EXPECT_TRUE(folder_contents(dir / "tmp").empty());
        }
    }
}

// The text is kept only from the first record that may need it: with such records only at the
// end of a long pipe, a TMPDIR that takes no file larger than a few KiB is enough.
TEST(FilterStreamKeptText, StartsAtTheFirstRecordThatMayNeedIt) {
    scratch_dir dir;
    std::string text = records(0, 40000, "r"); // about 1.4 MB of linear FASTA
    text += ">s\nCC\nx>u\nAC\nG\n>u\nAC\nG\n>t\nT\n";
    write_file(dir / "in.fa", text);
    write_file(dir / "ids.txt", "r\ns\nt\nzz\nu\nr\n");
    std::filesystem::create_directory(dir / "tmp");
    const filter_outputs plain = run_qrix(dir, "in.fa", false, "tmp");
    ASSERT_EQ(plain.run.status, 0) << plain.run.out;
    // A file limit of 64 KiB for every file the run writes: the outputs stay far below it.
    const run_result piped = run_program(
        "/bin/sh",
        {"-c",
         "trap '' XFSZ; ulimit -f 128; cat in.fa | TMPDIR=tmp \"$0\" /dev/stdin ids.txt t.tab f.fa",
         QRIX_PATH},
        dir.path);
    EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out, plain.run.out);
    EXPECT_EQ(first_difference(read_file(dir / "t.tab"), plain.table), "");
    EXPECT_EQ(first_difference(read_file(dir / "f.fa"), plain.filtered), "");
}

// A store that outgrows its block in a TMPDIR that cannot take it gives up, and the reason
// noted for the run's diagnostic line names TMPDIR by its path.
TEST(FilterStreamStore, NamesTheTemporaryFolderThatFailed) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += cat(">r", std::to_string(i), "\n", std::string(100, 'A'), "\n");
    const std::string list = "r1\nr50\nr150\nr199\n";
    qrix::mapped_text ids;
    ASSERT_EQ(qrix::view_from_bytes(list.data(), list.size(), true, &ids), qrix::view_status::ok);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", "/nonexistent-folder-for-a-store", 1);
    qrix::stream_pass pass = qrix::stream_pass::done;
    static_cast<void>(filter_run::run_stream(text, ids.view(), 4096, 256, &pass));
    const std::string reason = base::noted_reason();
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(pass, qrix::stream_pass::no_disk);
    EXPECT_EQ(reason, "cannot write a temporary file in '/nonexistent-folder-for-a-store' "
                      "(TMPDIR): No such file or directory");
}

INSTANTIATE_TEST_SUITE_P(Texts, FilterStream, ::testing::ValuesIn(cases),
                         [](const auto& test_param) {
                             std::string name = test_param.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
