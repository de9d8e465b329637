// qrix's table mode end to end: the rows, the count and the warning for linear FASTA and for
// the ways an input can fall short of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "messages.h"
#include "run_program.h"

namespace {

using namespace std::string_literals; // inputs hold zero bytes

struct table_case {
    std::string name;
    std::string input;
    std::string table;
    std::string out; // standard output after the banner
    int status;
};

void PrintTo(const table_case& c, std::ostream* os) {
    *os << c.name;
}

std::string considered(int records) {
    return cat("Considered ", std::to_string(records), " records\n");
}
std::string done(int records) {
    return considered(records) + "Done.\n";
}
std::string warned(int records) {
    return considered(records) + questionable + "Done.\n";
}

const table_case table_cases[] = {
    {"empty_input", "", "", done(0), 0},
    {"two_records", ">a\nACGT\n>b\nGG\n", "a\t4\nb\t2\n", done(2), 0},
    {"blank_first_line", "\n>a\nAC\n", "", warned(0), 0},
    {"byte_order_mark", "\xef\xbb\xbf>a\nAC\n", "", warned(0), 0},
    {"only_lf", "\n", "", warned(0), 0},
    {"no_marker_at_all", "ACGT\n", "", warned(0), 0},
    {"multi_line_fasta", ">a\nACG\nTT\n>b\nGG\n", "a\t3\n", warned(1), 0},
    {"trailing_empty_line", ">a\nAC\n>b\nG\n\n", "a\t2\nb\t1\n", warned(2), 0},
    {"last_record_without_lf", ">a\nAC\n>b\nGGG", "a\t2\nb\t3\n", done(2), 0},
    {"last_line_header_with_lf", ">a\nAC\n>b\n", "a\t2\nb\t0\n", done(2), 0},
    {"last_line_header_without_lf", ">a\nAC\n>b", "a\t2\n", malformatted, 1},
    {"only_a_marker", ">", "", malformatted, 1},
    {"only_a_header_without_lf", ">abc", "", malformatted, 1},
    {"header_then_header_then_record", ">a\n>b\n>c\nAC\n", "a\t2\nc\t2\n", done(2), 0},
    {"header_then_header_at_end", ">a\n>b\n", "a\t2\n", done(1), 0},
    {"header_then_header_without_lf_at_end", ">a\n>bc", "a\t3\n", done(1), 0},
    {"header_then_header_then_sequence", ">a\n>b\nAC\n", "a\t2\n", warned(1), 0},
    {"zero_in_sequence_then_other_bytes", ">a\nA\0C\n>b\nG\n"s, "a\t1\n", warned(1), 0},
    {"zero_in_sequence_then_marker", ">a\nAC\0>b\nG\n"s, "a\t2\nb\t1\n", done(2), 0},
    {"zero_as_last_byte", ">a\nAC\0"s, "a\t2\n", done(1), 0},
    {"zero_then_lf_at_end", ">a\nAC\0\n"s, "a\t2\n", warned(1), 0},
    {"zero_at_start", "\0>a\nAC\n"s, "", warned(0), 0},
    {"zero_in_first_header", ">a\0b\nAC\n"s, "", malformatted, 1},
    {"zero_in_later_header", ">x\nA\n>a\0b\nAC\n"s, "x\t1\n", malformatted, 1},
    {"carriage_returns_kept", ">a\r\nAC\r\n>b\r\n\r\n", "a\r\t3\nb\r\t1\n", done(2), 0},
    {"empty_header", ">\nAC\n", "\t2\n", done(1), 0},
    {"empty_header_and_sequence", ">\n\n", "\t0\n", done(1), 0},
    {"header_with_tab_gives_three_fields", ">id\tsome description\nACGT\n",
     "id\tsome description\t4\n", done(1), 0},
    {"header_of_tabs_only", ">\t\t\nA\n", "\t\t\t1\n", done(1), 0},
    {"empty_sequence_between", ">a\n\n>b\nC\n", "a\t0\nb\t1\n", done(2), 0},
    {"markers_inside_lines_are_content", ">a>b\nA>C\n>c\nG\n", "a>b\t3\nc\t1\n", done(2), 0},
    {"sequence_line_starting_with_marker", ">a\n>>\n>b\nG\n", "a\t2\nb\t1\n", done(2), 0},
    {"bytes_128_to_255", ">\x80\xff\xc3\xa9\n\xfe\xfd\n", "\x80\xff\xc3\xa9\t2\n", done(1), 0},
    {"spaces_in_header", ">a b  c\nAC GT\n", "a b  c\t5\n", done(1), 0},
};

std::string repeat_records(int n, const std::string& sequence) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += cat(">id", std::to_string(i), "\tdescription\n", sequence, "\n");
    return text;
}

std::string rows_of(int n, const std::string& sequence) {
    std::string rows;
    for (int i = 0; i < n; ++i)
        rows +=
            cat("id", std::to_string(i), "\tdescription\t", std::to_string(sequence.size()), "\n");
    return rows;
}

// Inputs of exactly `size` bytes, ending where the view's trailing zero bytes matter most.
std::vector<table_case> sized_cases() {
    std::vector<table_case> cases;
    const size_t page = page_size();
    const std::pair<const char*, size_t> sizes[] = {
        {"page_minus_2", page - 2},
        {"page_minus_1", page - 1},
        {"page", page},
        {"page_plus_1", page + 1},
        {"two_pages", 2 * page},
        {"three_pages_plus_5", 3 * page + 5},
    };
    for (const auto& [label, size] : sizes) {
        const std::string name = label;
        const std::string s_no_lf = std::to_string(size - 3), s_lf = std::to_string(size - 4);
        cases.push_back({name + "_sequence_without_lf", cat(">r\n", std::string(size - 3, 'A')),
                         cat("r\t", s_no_lf, "\n"), done(1), 0});
        cases.push_back({name + "_sequence_with_lf", cat(">r\n", std::string(size - 4, 'A'), "\n"),
                         cat("r\t", s_lf, "\n"), done(1), 0});
        cases.push_back({name + "_header_without_lf", cat(">", std::string(size - 1, 'h')), "",
                         malformatted, 1});
        cases.push_back({name + "_header_with_lf", cat(">", std::string(size - 2, 'h'), "\n"),
                         cat(std::string(size - 2, 'h'), "\t0\n"), done(1), 0});
        cases.push_back({name + "_blank_line_at_end",
                         cat(">r\n", std::string(size - 5, 'A'), "\n\n"),
                         cat("r\t", std::to_string(size - 5), "\n"), warned(1), 0});
    }
    return cases;
}

void expect_run(const table_case& c, const run_result& r, const scratch_dir& dir,
                const std::string& input_name = "in.fa") {
    EXPECT_EQ(r.out, banner + c.out);
    EXPECT_EQ(r.status, c.status);
    // Status 1 is a text that ends inside a header line: at a zero byte (the only one of
    // those inputs) or at the file's end.
    const bool zero = c.input.find('\0') != std::string::npos;
    EXPECT_EQ(r.err, c.status == 0 ? ""
                     : zero
                         ? cat("qrix: '", input_name,
                               "': a zero byte ends the text inside a header line\n")
                         : cat("qrix: '", input_name, "': the file ends inside a header line\n"));
    EXPECT_EQ(
        folder_difference(folder_contents(dir.path), {{"in.fa", c.input}, {"t.txt", c.table}}), "");
}

// The file is mapped; the same bytes from a pipe and from a FIFO are read as a stream, in
// windows, with no temporary file (TMPDIR names no folder).
void expect_table_run(const table_case& c) {
    scratch_dir dir;
    write_file(dir / "in.fa", c.input);
    expect_run(c, run_program(QRIX_PATH, {"in.fa", "t.txt"}, dir.path), dir);
    SCOPED_TRACE("from a pipe");
    std::filesystem::remove(dir / "t.txt");
    const std::string piped = "TMPDIR=missing exec \"$0\" /dev/stdin t.txt";
    expect_run(c, run_program_piped("/bin/sh", {"-c", piped, QRIX_PATH}, dir.path, c.input), dir,
               "/dev/stdin");
    SCOPED_TRACE("from a FIFO");
    std::filesystem::remove(dir / "t.txt");
    const std::string fifo = "mkfifo f && { cat in.fa >f & } && TMPDIR=missing \"$0\" f t.txt; "
                             "s=$?; wait; rm f; exit $s";
    expect_run(c, run_program("/bin/sh", {"-c", fifo, QRIX_PATH}, dir.path), dir, "f");
}

class Table : public ::testing::TestWithParam<table_case> {};

TEST_P(Table, RowsCountAndWarning) {
    expect_table_run(GetParam());
}

// Beyond the table stream's buffer: many rows, and one row longer than the buffer. Built
// here rather than with the cases above, so that only these tests pay for their size.
TEST(TableLarge, ManyRows) {
    expect_table_run({"many_rows", repeat_records(120000, "ACGTACGT"), rows_of(120000, "ACGTACGT"),
                      done(120000), 0});
}

TEST(TableLarge, HeaderLongerThanBuffer) {
    const std::string long_header(3 << 20, 'H');
    expect_table_run({"header_longer_than_buffer", cat(">", long_header, "\nAC\n>b\nG\n"),
                      long_header + "\t2\nb\t1\n", done(2), 0});
}

// Lines of several stream windows: a header is held across them, a sequence line is not.
TEST(TableLarge, LinesLongerThanSeveralWindows) {
    const std::string long_header(5 << 20, 'H'), long_sequence(9 << 20, 'A');
    expect_table_run({"lines_longer_than_windows",
                      cat(">", long_header, "\n", long_sequence, "\n>b\n", long_sequence),
                      cat(long_header, "\t", std::to_string(long_sequence.size()), "\nb\t",
                          std::to_string(long_sequence.size()), "\n"),
                      done(2), 0});
}

// Memory holds a header, never a sequence line: under an address-space limit below the
// lines' size a sequence line of 64 MB from a pipe is measured, a header that long is not.
TEST(TableStreamed, SequenceLinesTakeNoMemory) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    scratch_dir dir;
    const std::string line = "head -c 64000000 /dev/zero | tr '\\0' ";
    const std::string limited = "| (ulimit -v 40000; exec \"$0\" /dev/stdin t.txt)";
    const run_result sequence = run_program(
        "/bin/sh", {"-c", cat("{ printf '>a\\n'; ", line, "A; } ", limited), QRIX_PATH}, dir.path);
    EXPECT_EQ(sequence.out, banner + done(1));
    EXPECT_EQ(sequence.status, 0);
    EXPECT_EQ(read_file(dir / "t.txt"), "a\t64000000\n");
    const run_result header = run_program(
        "/bin/sh", {"-c", cat("{ printf '>'; ", line, "H; echo; } ", limited), QRIX_PATH},
        dir.path);
    EXPECT_EQ(header.out, banner + out_of_memory);
    EXPECT_EQ(header.status, 3);
}

// Under an address-space limit below the file's size the mapping fails, and the plain file
// is read as a stream instead, with the same outputs as without the limit, in both modes.
TEST(TableStreamed, FileLargerThanTheAddressSpaceLimit) {
#ifdef TESTS_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    scratch_dir dir;
    std::string input;
    const std::string sequence(1000, 'A');
    for (int i = 0; i < 80000; ++i)
        input += cat(">r", std::to_string(i), "\tx\n", sequence, "\n");
    write_file(dir / "in.fa", input);
    write_file(dir / "ids", "r79999\nr7\nnone\n");
    const std::string limited = "ulimit -v 60000; exec \"$0\" \"$@\"";
    const run_result table =
        run_program("/bin/sh", {"-c", limited, QRIX_PATH, "in.fa", "t.txt"}, dir.path);
    EXPECT_EQ(table.out, banner + done(80000));
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(table.status, 0);
    const run_result whole = run_program(QRIX_PATH, {"in.fa", "whole.txt"}, dir.path);
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(read_file(dir / "t.txt") == read_file(dir / "whole.txt"));
    const run_result filter = run_program(
        "/bin/sh", {"-c", limited, QRIX_PATH, "in.fa", "ids", "f.txt", "f.fa"}, dir.path);
    EXPECT_EQ(filter.out, cat(banner, "There were 80000 records in the fasta.\n",
                              "Considered 3 records (2 written, 1 skipped)\nDone.\n"));
    EXPECT_EQ(filter.err, "");
    EXPECT_EQ(filter.status, 0);
    EXPECT_EQ(read_file(dir / "f.txt"), "r79999\t1000\nr7\t1000\n");
    EXPECT_EQ(read_file(dir / "f.fa"), cat(">r79999\tx\n", sequence, "\n>r7\tx\n", sequence, "\n"));
}

// A file that reports no size but holds bytes is read: qrix's own status is no FASTA.
TEST(TableStreamed, FileOfNoReportedSize) {
    scratch_dir dir;
    const run_result r = run_program(QRIX_PATH, {"/proc/self/status", "t.txt"}, dir.path);
    EXPECT_EQ(r.out, banner + warned(0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "t.txt"), "");
}

std::string case_name(const ::testing::TestParamInfo<table_case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Table, ::testing::ValuesIn(table_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Sizes, Table, ::testing::ValuesIn(sized_cases()), case_name);

} // namespace
