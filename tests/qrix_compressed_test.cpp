// qrix on a compressed input or ID list: every format from a file and from a pipe gives what
// the plain files give, and a stream cut short, with a broken check or followed by other bytes,
// or a decoded copy that cannot be written, is an error, never a short result. The fixtures
// are made by each format's own tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compressed_fixtures.h"
#include "linearize.h"
#include "linearize_bytes.h"
#include "run_program.h"

using namespace fixtures;

namespace {

const std::string banner = "This is Quenrix (qrix) v0.91\n";
const std::string could_not_read = "I/O ERROR. Could not read input.\n";
const std::string list_error = "I/O ERROR.\n";

struct outcome {
    run_result run;
    std::string table, filtered;
};

class QrixCompressed : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "tmp");
        input_ = parvel::linearize_bytes(wrapped_fasta(400, 31), parvel::line_piece, 1 << 16);
        for (int i = 399; i >= 0; i -= 7)
            ids_ += "sp|P" + std::to_string(10000 + i) + "|X_HUMAN\n";
        ids_ += "absent\n";
    }

    // qrix on an input and, given one, a list; each is a file, or standard input when its
    // bytes are to be piped. TMPDIR is the scratch folder's own, or the one given; a shell
    // command may come before the run (a limit).
    outcome qrix(const std::string& input, bool input_piped, const std::string* list = nullptr,
                 bool list_piped = false, const std::string& before = "",
                 const std::string& tmpdir = "tmp") {
        for (const char* name : {"t.txt", "f.fa"})
            std::filesystem::remove(dir_ / name);
        std::string piped, args;
        const auto argument = [&](const std::string& bytes, bool from_pipe, const char* name) {
            if (from_pipe) {
                piped = bytes;
                args += " /dev/stdin";
            } else {
                write_file(dir_ / name, bytes);
                args += std::string(" ") + name;
            }
        };
        argument(input, input_piped, "in.fa");
        if (list != nullptr) argument(*list, list_piped, "ids.txt");
        args += list != nullptr ? " t.txt f.fa" : " t.txt";
        const std::string script = before + " TMPDIR=" + tmpdir + " exec \"$0\"" + args;
        outcome o{run_program_piped("/bin/sh", {"-c", script, QRIX_PATH}, dir_.path, piped), "",
                  ""};
        o.table = read_file(dir_ / "t.txt");
        if (list != nullptr) o.filtered = read_file(dir_ / "f.fa");
        EXPECT_EQ(folder_contents(dir_ / "tmp").size(), 0u) << "a decoded copy was left";
        return o;
    }

    void expect_same(const outcome& actual, const outcome& expected) {
        EXPECT_EQ(actual.run.status, expected.run.status);
        EXPECT_EQ(actual.run.out, expected.run.out);
        EXPECT_EQ(first_difference(actual.table, expected.table), "");
        EXPECT_EQ(first_difference(actual.filtered, expected.filtered), "");
    }

    scratch_dir dir_;
    std::string input_, ids_;
};

const compressor& compressor_named(const std::string& name) {
    return *std::find_if(compressors().begin(), compressors().end(),
                         [&](const compressor& c) { return c.name == name; });
}

TEST_F(QrixCompressed, EveryFormatAsThePlainFiles) {
    const outcome table = qrix(input_, false), filtered = qrix(input_, false, &ids_);
    ASSERT_EQ(table.run.status, 0);
    ASSERT_EQ(filtered.run.status, 0);
    for (const compressor& c : compressors()) {
        SCOPED_TRACE(c.name);
        const std::string input = compress(c, input_), ids = compress(c, ids_);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "from a pipe" : "from a file");
            // Table mode reads the decoded stream as it comes: TMPDIR names no folder.
            expect_same(qrix(input, piped, nullptr, false, "", "tmp/missing"), table);
            expect_same(qrix(input, piped, &ids_), filtered);
            expect_same(qrix(input_, false, &ids, piped), filtered);
        }
        expect_same(qrix(input, false, &ids), filtered);
    }
}

// "BZh1" and a block size digit are where a bzip2 stream begins, and may begin a list too.
TEST_F(QrixCompressed, ListThatBeginsLikeBzip2StaysAList) {
    const std::string input = ">BZh1\nAC\n>b\nGGG\n", ids = "BZh1\nb\n";
    for (const bool piped : {false, true}) {
        const outcome o = qrix(input, false, &ids, piped);
        EXPECT_EQ(o.run.status, 0);
        EXPECT_EQ(o.table, "BZh1\t2\nb\t3\n");
        EXPECT_EQ(o.filtered, input);
    }
}

// Each damage of the input, then of the list, from a file and from a pipe.
TEST_F(QrixCompressed, DamagedStreamsAreErrors) {
    for (const char* format_name : {"gzip", "bzip2", "xz", "zstd"}) {
        SCOPED_TRACE(format_name);
        const compressor& c = compressor_named(format_name);
        for (const bool of_list : {false, true}) {
            SCOPED_TRACE(of_list ? "list" : "input");
            const std::string bytes = compress(c, of_list ? ids_ : input_);
            const std::pair<const char*, std::string> cases[] = {
                {"bad_checksum", with_bad_checksum(format_name, bytes)},
                {"trailing_garbage", cat(bytes, "garbage\n")},
                {"cut_after_magic", bytes.substr(0, 12)},
                {"cut_in_half", bytes.substr(0, bytes.size() / 2)},
                {"cut_before_last_byte", bytes.substr(0, bytes.size() - 1)},
            };
            for (const auto& [name, bad] : cases) {
                SCOPED_TRACE(name);
                for (const bool piped : {false, true}) {
                    SCOPED_TRACE(piped ? "from a pipe" : "from a file");
                    const outcome o =
                        of_list ? qrix(input_, false, &bad, piped) : qrix(bad, piped, &ids_);
                    EXPECT_EQ(o.run.status, 2);
                    EXPECT_EQ(o.run.out, banner + (of_list ? list_error : could_not_read));
                    EXPECT_EQ(o.table, "");
                    EXPECT_EQ(o.filtered, "");
                }
            }
        }
    }
}

// Table mode reads a damaged input as a stream and may write rows before the damage shows:
// they are the first rows of the whole table, and the run ends with the same error.
struct damaged_case {
    const char* name;
    std::string bytes;
    std::string rows; // of the undamaged input
};

TEST_F(QrixCompressed, DamagedStreamsEndTableModeWithTheError) {
    const outcome whole = qrix(input_, false);
    ASSERT_EQ(whole.run.status, 0);
    // Longer than the first window, so that the walk stops before the cut is read.
    std::string stops_early = ">a\nAC\n\n";
    while (stops_early.size() < (3 << 20))
        stops_early += input_;
    for (const char* format_name : {"gzip", "bzip2", "xz", "zstd"}) {
        SCOPED_TRACE(format_name);
        const compressor& c = compressor_named(format_name);
        const std::string bytes = compress(c, input_), longer = compress(c, stops_early);
        const damaged_case cases[] = {
            {"bad_checksum", with_bad_checksum(format_name, bytes), whole.table},
            {"trailing_garbage", cat(bytes, "garbage\n"), whole.table},
            {"cut_after_magic", bytes.substr(0, 12), whole.table},
            {"cut_in_half", bytes.substr(0, bytes.size() / 2), whole.table},
            {"cut_before_last_byte", bytes.substr(0, bytes.size() - 1), whole.table},
            // The walk stops at the blank line; the rest is still read.
            {"cut_after_the_walk_stopped", longer.substr(0, longer.size() - 1), "a\t2\n"},
        };
        for (const auto& [name, bad, rows] : cases) {
            SCOPED_TRACE(name);
            for (const bool piped : {false, true}) {
                SCOPED_TRACE(piped ? "from a pipe" : "from a file");
                const outcome o = qrix(bad, piped);
                EXPECT_EQ(o.run.status, 2);
                EXPECT_EQ(o.run.out, banner + could_not_read);
                EXPECT_EQ(rows.substr(0, o.table.size()), o.table);
                EXPECT_TRUE(o.table.empty() || o.table.back() == '\n');
            }
        }
    }
}

// A decoded copy that cannot be made, or not written whole (a file size limit fails the
// writes as a full disk does), is an error of the input or of the list. Table mode makes no
// copy: it reads the decoded stream as it comes.
// A compressed input is decoded as it is read, in both modes: with no TMPDIR to write to, the
// outputs are those of the plain file, from a file and from a pipe. A compressed list is still
// decoded whole into TMPDIR first, and without it the list cannot be read.
TEST_F(QrixCompressed, CompressedInputNeedsNoTemporaryFile) {
    const std::string input = gzip(input_), ids = zstd(ids_);
    const outcome table = qrix(input_, false);
    const outcome filtered = qrix(input_, false, &ids_);
    ASSERT_EQ(table.run.status, 0);
    ASSERT_EQ(filtered.run.status, 0);
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "from a pipe" : "from a file");
        expect_same(qrix(input, piped, nullptr, false, "", "tmp/missing"), table);
        expect_same(qrix(input, piped, &ids_, false, "", "tmp/missing"), filtered);
        const outcome o = qrix(input_, false, &ids, piped, "", "tmp/missing");
        EXPECT_EQ(o.run.status, 2);
        EXPECT_EQ(o.run.out, banner + list_error);
    }
}

} // namespace
