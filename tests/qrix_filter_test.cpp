// qrix's filter mode end to end: which list lines find which records, what is copied to the
// filtered FASTA and the table, and the counts printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

using namespace std::string_literals; // inputs and lists hold zero bytes

// The considered count is taken as written plus skipped, so it counts list lines looked up, not
// records. The case lines_that_find_nothing has six list lines of which one finds a record:
// "Considered 6 records (1 written, 5 skipped)". The warning, when expected, stands between the
// counts and "Done.".
std::string summary(int records, int written, int skipped, bool warned = false) {
    return cat("There were ", std::to_string(records), " records in the fasta.\nConsidered ",
               std::to_string(written + skipped), " records (", std::to_string(written),
               " written, ", std::to_string(skipped), " skipped)\n", warned ? questionable : "",
               "Done.\n");
}

// One run of the program and all it should leave behind. The tables below fill it by position, so
// a field that is added or moved shifts the strings of each case after it.
struct filter_case {
    // Becomes part of a GoogleTest test name: letters, digits and underscores only, and unique
    // within one INSTANTIATE_TEST_SUITE_P.
    std::string name;
    std::string input;
    std::string list;
    // Rows in the order of the list, each the ID alone, a tab and the length of the sequence line.
    // A description is left out: ">a\tone" with ACGT gives "a\t4".
    std::string table;
    // Whole records in the same order, description included.
    std::string filtered;
    std::string out; // standard output after the banner
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// filter_case. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const filter_case& c, std::ostream* os) {
    *os << c.name;
}

// Three records: one with a description, one plain, one with an empty sequence.
const std::string abc = ">a\tone\nACGT\n>b\nGG\n>c\n\n";
// The records of abc one by one, so that a case can join its expected filtered FASTA in list
// order. They must stay above the arrays that use them: objects with dynamic initialization in one
// source file are initialized in order of definition.
const std::string rec_a = ">a\tone\nACGT\n", rec_b = ">b\nGG\n", rec_c = ">c\n\n";

// Eight records whose sorted order is a, b\tA, b\tB, b\tC, c, d, e, f. The line "b" first
// probes entry 4 (c), then entry 2: b\tB is found, neither the first nor the last of its run.
const std::string three_b = ">e\n5\n>b\tB\n22\n>a\n1\n>f\n6\n>b\tC\n333\n>c\n3\n>d\n4\n>b\tA\n1\n";
// Sorted a, b, c, d, e, f\tA, f\tB, g. The line "f" probes entry 4 (e), then entry 6: f\tB.
const std::string two_f = ">g\n7\n>f\tA\n1\n>a\n1\n>b\n2\n>f\tB\n22\n>c\n3\n>d\n4\n>e\n5\n";

const filter_case filter_cases[] = {
    // The list's lines.
    {"empty_list", abc, "", "", "", summary(3, 0, 0)},
    {"list_of_a_zero_byte", abc, "\0"s, "", "", summary(3, 0, 0)},
    {"list_starting_with_zero_byte", abc, "\0a\n"s, "", "", summary(3, 0, 0)},
    {"last_line_without_lf", abc, "c\nb", "c\t0\nb\t2\n", rec_c + rec_b, summary(3, 2, 0)},
    {"single_line_without_lf", abc, "a", "a\t4\n", rec_a, summary(3, 1, 0)},
    {"id_tab_and_fields", abc, "a\tx\ty\n", "a\t4\n", rec_a, summary(3, 1, 0)},
    {"lines_without_tab_before_lines_with_tab", abc, "b\na\tmore\nc\n", "b\t2\na\t4\nc\t0\n",
     rec_b + rec_a + rec_c, summary(3, 3, 0)},
    {"lines_with_tab_before_lines_without_tab", abc, "a\tmore\nb\n", "a\t4\nb\t2\n", rec_a + rec_b,
     summary(3, 2, 0)},
    {"duplicates_in_list_written_each_time", abc, "b\nb\na\nb\n", "b\t2\nb\t2\na\t4\nb\t2\n",
     rec_b + rec_b + rec_a + rec_b, summary(3, 4, 0)},
    {"lines_that_find_nothing", abc, "zz\na\nA\n\nACGT\none\n", "a\t4\n", rec_a, summary(3, 1, 5)},
    {"cr_in_ids_on_both_sides", ">a\r\nAC\r\n>a\nG\n", "a\r\n", "a\r\t3\n", ">a\r\nAC\r\n",
     summary(2, 1, 0)},
    {"id_then_tab_line_empty_fields", abc, "b\t\n", "b\t2\n", rec_b, summary(3, 1, 0)},

    // IDs that are prefixes of each other.
    {"seq1_does_not_find_seq10", ">seq10\nAAA\n>seq2\nC\n", "seq1\n", "", "", summary(2, 0, 1)},
    {"seq10_does_not_find_seq1", ">seq1\nA\n>seq0\nC\n", "seq10\n", "", "", summary(2, 0, 1)},
    {"seq1_and_seq10_find_their_own", ">seq10\nAAA\n>seq1\nA\n>seq1x\nG\n", "seq1\nseq10\n",
     "seq1\t1\nseq10\t3\n", ">seq1\nA\n>seq10\nAAA\n", summary(3, 2, 0)},
    {"description_is_not_part_of_the_id", ">seq1\tseq10\nA\n", "seq10\nseq1\n", "seq1\t1\n",
     ">seq1\tseq10\nA\n", summary(1, 1, 1)},

    // Several records with one ID: the one the probe sequence meets first.
    {"same_id_tab_before_lf", ">d\tfirst\nA\n>d\nCC\n", "d\n", "d\t2\n", ">d\nCC\n",
     summary(2, 1, 0)},
    {"same_id_middle_of_three", three_b, "b\n", "b\t2\n", ">b\tB\n22\n", summary(8, 1, 0)},
    {"same_id_upper_of_two", two_f, "f\tx\n", "f\t2\n", ">f\tB\n22\n", summary(8, 1, 0)},
    {"same_header_ordered_by_sequence", ">s\nAAA\n>s\nCC\n>s\nG\n", "s\ns\n", "s\t1\ns\t1\n",
     ">s\nG\n>s\nG\n", summary(3, 2, 0)},

    // Bytes compared as unsigned values.
    {"bytes_128_to_255",
     ">\xff\n1\n>A\n22\n>\x80\n333\n>z\xe9\n4444\n>\x7f\n55555\n>\xc3\xa9\n666666\n",
     "\x80\n\xc3\xa9\n\xff\nA\n\x7f\nz\xe9\n\xff\xff\n\xc3\n",
     "\x80\t3\n\xc3\xa9\t6\n\xff\t1\nA\t2\n\x7f\t5\nz\xe9\t4\n",
     ">\x80\n333\n>\xc3\xa9\n666666\n>\xff\n1\n>A\n22\n>\x7f\n55555\n>z\xe9\n4444\n",
     summary(6, 6, 2)},

    {"bytes_128_to_255_past_8_equal_bytes",
     ">idnumber\xff\n1\n>idnumberA\n22\n>idnumber\x80\n333\n>other\n4444\n>idnumber\x7f\n55555\n",
     "idnumber\x80\nidnumber\xff\nidnumberA\nidnumber\x7f\nidnumber\xfe\n",
     "idnumber\x80\t3\nidnumber\xff\t1\nidnumberA\t2\nidnumber\x7f\t5\n",
     ">idnumber\x80\n333\n>idnumber\xff\n1\n>idnumberA\n22\n>idnumber\x7f\n55555\n",
     summary(5, 4, 1)},

    // Inputs without records.
    {"no_marker_in_input", "ACGT\nTT\n", "a\n\nACGT\n", "", "", summary(0, 0, 3)},
    {"empty_input", "", "a\n", "", "", summary(0, 0, 1)},

    // Empty IDs.
    {"empty_line_finds_marker_only_header", ">\nAC\n>a\nG\n", "\n", "\t2\n", ">\nAC\n",
     summary(2, 1, 0)},
    {"empty_line_finds_header_starting_with_tab", ">a\nG\n>\tdesc\nAC\n", "a\n\n", "a\t1\n\t2\n",
     ">a\nG\n>\tdesc\nAC\n", summary(2, 2, 0)},
    {"empty_lines_without_empty_id", abc, "\n\n", "", "", summary(3, 0, 2)},
    {"tab_line_is_an_empty_id", ">\nAC\n", "\tx\n", "\t2\n", ">\nAC\n", summary(1, 1, 0)},

    // Every ">" is a marker to the index.
    {"marker_inside_header", ">a>b\nAC\n>c\nG\n", "b\na>b\na\n", "b\t2\na>b\t2\n",
     ">b\nAC\n>a>b\nAC\n", summary(3, 2, 1)},
    {"marker_inside_sequence", ">a\nA>C\n>b\nG\n", "C\nb\n", "C\t2\nb\t1\n", ">C\n>b\n>b\nG\n",
     summary(3, 2, 0)},

    // Records that the text ends inside get the LFs they lack.
    {"last_line_lacks_lf", ">a\nAC\n>b\nGGG", "b\na", "b\t3\na\t2\n", ">b\nGGG\n>a\nAC\n",
     summary(2, 2, 0)},
    {"last_line_is_header_with_lf", ">a\nAC\n>b\n", "b\n", "b\t0\n", ">b\n\n", summary(2, 1, 0)},
    {"last_line_is_header_with_tab_without_lf", ">a\nAC\n>b\tdesc", "b\n", "b\t0\n", ">b\tdesc\n\n",
     summary(2, 1, 0)},
    {"last_line_is_header_without_lf_has_no_id_end", ">a\nAC\n>b", "b\n", "", "", summary(2, 0, 1)},
    {"last_line_is_empty_header_with_lf", ">a\nAC\n>\n", "\n", "\t0\n", ">\n\n", summary(2, 1, 0)},
    {"only_a_marker", ">", "\n", "", "", summary(1, 0, 1)},
    {"marker_inside_last_line", ">a\nA>C\n", "C\n", "C\t0\n", ">C\n\n", summary(2, 1, 0)},
    {"marker_inside_last_line_without_lf", ">a\nA>C\tx", "C\na\n", "C\t0\na\t5\n",
     ">C\tx\n\n>a\nA>C\tx\n", summary(2, 2, 0)},

    // Zero bytes in the list: content within a line, the end after an LF.
    {"zero_byte_inside_list_line", abc, "a\0x\nb\n"s, "b\t2\n", rec_b, summary(3, 1, 1)},
    {"zero_byte_after_lf_ends_list", abc, "b\n\0a\n"s, "b\t2\n", rec_b, summary(3, 1, 0)},
    {"zeros_after_last_lf", abc, "b\n\0\0\0"s, "b\t2\n", rec_b, summary(3, 1, 0)},
    {"zero_byte_as_last_byte", abc, "b\nc\0"s, "b\t2\n", rec_b, summary(3, 1, 1)},
    {"zero_byte_in_ignored_fields", abc, "b\tx\0y\na\n"s, "b\t2\na\t4\n", rec_b + rec_a,
     summary(3, 2, 0)},

    // A zero byte in the input ends the text: nothing after it is indexed.
    {"zero_byte_between_records", ">a\nAC\n\0>b\nG\n"s, "a\nb", "a\t2\n", ">a\nAC\n",
     summary(1, 1, 1, true)},
    {"zero_byte_inside_sequence", ">a\nA\0C\n>b\nG\n"s, "a\nb", "a\t1\n", ">a\nA\n",
     summary(1, 1, 1, true)},
    {"zero_byte_inside_header", ">a\0b\nC\n"s, "a\n", "", "", summary(1, 0, 1, true)},
};

// Input that is not linear FASTA: the warning follows the counts, whenever a record written
// starts a line and is followed by a line that is not a header, or the input holds a zero byte.
const std::string wrapped = ">a\tx\nACGT\nAC\n>b\nGG\nT\n>c\nCC\n";
// The pairs matter here. In wrapped, a and b have a second sequence line and c does not: writing a
// or b warns, writing c alone does not. GT and y start in the middle of a line, so the line after
// them brings no warning either. A zero byte in the input warns even when nothing is written.
const filter_case questionable_cases[] = {
    {"wrapped_record_written", wrapped, "a\n", "a\t4\n", ">a\tx\nACGT\n", summary(3, 1, 0, true)},
    {"wrapped_last_record_written", wrapped, "b\nzz\n", "b\t2\n", ">b\nGG\n",
     summary(3, 1, 1, true)},
    {"wrapped_records_not_written", wrapped, "c\nzz\n", "c\t2\n", ">c\nCC\n", summary(3, 1, 1)},
    {"blank_line_after_record", ">a\nAC\n\n>b\nG\n", "a\n", "a\t2\n", ">a\nAC\n",
     summary(2, 1, 0, true)},
    {"blank_line_after_other_record", ">a\nAC\n\n>b\nG\n", "b\n", "b\t1\n", ">b\nG\n",
     summary(2, 1, 0)},
    {"blank_last_line_after_record", ">a\nAC\n>b\nG\n\n", "b\n", "b\t1\n", ">b\nG\n",
     summary(2, 1, 0, true)},
    {"marker_inside_sequence_line", ">a\nAC>GT\n>b\nG\n", "GT\n", "GT\t2\n", ">GT\n>b\n",
     summary(3, 1, 0)},
    {"marker_inside_header_line", ">b x>y\nAC\nGT\n", "y\n", "y\t2\n", ">y\nAC\n",
     summary(2, 1, 0)},
    {"zero_byte_as_last_byte", ">a\nAC\n\0"s, "a\n", "a\t2\n", ">a\nAC\n", summary(1, 1, 0, true)},
    {"zero_byte_and_nothing_found", ">a\nAC\n>b\n\0\0\0G\n"s, "zz\n", "", "",
     summary(2, 0, 1, true)},
    {"crlf_linear_input", ">a\r\nAC\r\n>b\r\nG\r\n", "b\r\na\r\n", "b\r\t2\na\r\t3\n",
     ">b\r\nG\r\n>a\r\nAC\r\n", summary(2, 2, 0)},
    {"linear_input_every_record", abc, "c\nb\na\n", "c\t0\nb\t2\na\t4\n", rec_c + rec_b + rec_a,
     summary(3, 3, 0)},
};

// Record i has i % 7 letters, from 0 to 6, so the expected length follows from the ID alone. The
// input is in numeric order, which is not byte order: id10 sorts before id2.
std::string numbered_records(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += cat(">id", std::to_string(i), "\n", std::string(i % 7, 'A'), "\n");
    return text;
}

// Index sizes around the array's first doubling.
std::vector<filter_case> sized_cases() {
    std::vector<filter_case> cases;
    for (int n : {999, 1000, 1001, 2000, 2001}) {
        const std::string first = "id0", last = cat("id", std::to_string(n - 1));
        // The same rule as in numbered_records, for the last index n - 1: with n = 1000 the last
        // record is id999, and 999 % 7 = 5 gives AAAAA.
        const std::string last_seq(static_cast<size_t>((n - 1) % 7), 'A');
        // The list asks for the last record, the first, one just past the end and one in the
        // middle. Since IDs stop at n - 1, id1000 is absent when n is 1000 and is the one line
        // skipped. The middle one has 500 % 7 = 3 letters.
        cases.push_back({cat("records_", std::to_string(n)), numbered_records(n),
                         cat(last, "\nid0\nid", std::to_string(n), "\nid500\n"),
                         cat(last, "\t", std::to_string(last_seq.size()), "\nid0\t0\nid500\t3\n"),
                         ">" + last + "\n" + last_seq + "\n>id0\n\n>id500\nAAA\n",
                         summary(n, 3, 1)});
    }
    return cases;
}

// The list runs backwards through the input, so rows in input order would not match. The expected
// table comes to about 1.5 MB.
filter_case many_lines_case() {
    std::string list, table, filtered;
    for (int i = 149999; i >= 0; --i) {
        const std::string seq(static_cast<size_t>(i % 7), 'A');
        // The extra field must not reach the outputs: the row and the record below are built
        // without it.
        list += cat("id", std::to_string(i), "\tx\n");
        table += cat("id", std::to_string(i), "\t", std::to_string(seq.size()), "\n");
        filtered += cat(">id", std::to_string(i), "\n", seq, "\n");
    }
    return {"table_beyond_buffer",     numbered_records(150000), list, table, filtered,
            summary(150000, 150000, 0)};
}

// The sequence is 17 << 20 = 17825792 bytes. The big record is written before and after a short
// one, so bytes that are lost, repeated or out of order around it show up. Three are written from
// two records because the list names big twice.
filter_case big_record_case() {
    const std::string big = cat(">big\tdesc\n", std::string(17 << 20, 'A'), "\n");
    return {"record_beyond_filtered_buffer",
            big + ">s\nC\n",
            "big\ns\nbig\n",
            cat("big\t", std::to_string(17 << 20), "\ns\t1\nbig\t", std::to_string(17 << 20), "\n"),
            cat(big, ">s\nC\n", big),
            summary(2, 3, 0)};
}

// Inputs and lists of exactly `size` bytes that end without an LF.
std::vector<filter_case> page_cases() {
    std::vector<filter_case> cases;
    // A mapped file is followed by zero bytes only up to the end of its last page. A file of page
    // - 1 bytes has one such byte after it; a file of exactly one or two pages has none, so a
    // search that counts on a zero there would run past the mapping.
    const size_t page = page_size();
    const std::pair<const char*, size_t> sizes[] = {
        {"page_minus_2", page - 2}, {"page_minus_1", page - 1}, {"page", page},
        {"page_plus_1", page + 1},  {"two_pages", 2 * page},
    };
    for (const auto& [label, size] : sizes) {
        const std::string name = label;
        // The 8 bytes taken off are ">a\nC\n" (5) and ">r\n" (3), which makes the input exactly
        // size bytes. The text ends inside the sequence of r, so the filtered copy has one LF more
        // than the input.
        const std::string seq(size - 8, 'A');
        cases.push_back({name + "_input_without_lf", ">a\nC\n>r\n" + seq, "r\na\n",
                         cat("r\t", std::to_string(seq.size()), "\na\t1\n"),
                         ">r\n" + seq + "\n>a\nC\n", summary(2, 2, 0)});
        // "c\nb\t" takes the other 4 bytes. The next case drops one x for the final LF, so both
        // lists have the same size.
        const std::string fields(size - 4, 'x');
        cases.push_back({name + "_list_without_lf", abc, "c\nb\t" + fields, "c\t0\nb\t2\n",
                         rec_c + rec_b, summary(3, 2, 0)});
        cases.push_back({name + "_list_with_lf", abc, "c\nb\t" + fields.substr(1) + "\n",
                         "c\t0\nb\t2\n", rec_c + rec_b, summary(3, 2, 0)});
        // With the tab after it this ID fills the list exactly: the tab is the last byte, and the
        // end of the ID is found with no LF in the whole list.
        const std::string id(size - 1, 'i');
        cases.push_back({name + "_list_line_is_whole_list", cat(">", id, "\nG\n"), id + "\t",
                         id + "\t1\n", cat(">", id, "\nG\n"), summary(1, 1, 0)});
    }
    return cases;
}

// Lines that found nothing, told why on standard error where a cause that was checked holds;
// nothing else of the run changes.
struct hint_case {
    std::string name;
    std::string input;
    std::string list;
    std::string table;
    std::string out;
    std::string err;
};

void PrintTo(const hint_case& c, std::ostream* os) {
    *os << c.name;
}

std::string crlf_hint(int n, int of) {
    return cat("qrix: ", std::to_string(n), " of ", std::to_string(of),
               " skipped list lines end with a carriage return; the list has Windows line ends "
               "(dos2unix or tr -d '\\r' removes them)\n");
}
std::string space_hint(int n, int of) {
    return cat("qrix: ", std::to_string(n), " of ", std::to_string(of),
               " skipped list lines name the start of a header whose ID goes on past a space; "
               "IDs end at the first TAB or line end\n");
}
std::string marker_hint(int n, int of) {
    return cat("qrix: ", std::to_string(n), " of ", std::to_string(of),
               " skipped list lines begin with '>'; list lines hold the IDs without it\n");
}

// Headers whose IDs go on past a space, short and long beside an 8-byte key, a prefix shared
// by every line, and an ID that only a record's later bytes hold.
const std::string spaced = ">a one\nAC\n>sp|P12345|LONG_NAME desc\nGG\n>b\tx\nT\n>bb c\nA\n";

const hint_case hint_cases[] = {
    {"crlf_list_lines_keep_their_cr", abc, "a\r\nb\r\n", "", summary(3, 0, 2), crlf_hint(2, 2)},
    {"crlf_only_on_some_lines", abc, "a\r\nb\nzz\n", "b\t2\n", summary(3, 1, 2), crlf_hint(1, 2)},
    {"id_goes_past_a_space", spaced, "a\nsp|P12345|LONG_NAME\nb\nbb\n", "b\t1\n", summary(4, 1, 3),
     space_hint(3, 3)},
    {"duplicate_lines_past_a_space", spaced, "a\na\nzz\n", "", summary(4, 0, 3), space_hint(2, 3)},
    {"header_past_a_space_found_by_another_line", ">chr1 first\nACGTACGTA\n>chr2\nACGT\n",
     "chr1\nchr1 first\n", "chr1 first\t9\n", summary(2, 1, 1), space_hint(1, 1)},
    {"every_line_shares_the_prefix", ">abc d\nA\n>abd\nC\n", "abc\n", "", summary(2, 0, 1),
     space_hint(1, 1)},
    {"line_with_the_marker", abc, ">a\n>zz\nb\n", "b\t2\n", summary(3, 1, 2), marker_hint(2, 2)},
    {"causes_together", spaced, ">a\na\r\na\n", "", summary(4, 0, 3),
     cat(crlf_hint(1, 3), space_hint(1, 3), marker_hint(1, 3))},
    // A space inside an ID that the line names too finds its record; a line that is the start
    // of a longer ID without a space, or of nothing, is not told of; only "x y" is.
    {"only_an_id_past_a_space_is_told", ">a b\nAC\n>abc\nG\n>x y z\nT\n", "a b\nab\nx y\nq\n",
     "a b\t2\n", summary(3, 1, 3), space_hint(1, 3)},
    {"nothing_skipped", abc, "a\nb\n", "a\t4\nb\t2\n", summary(3, 2, 0), ""},
    {"skipped_without_cause", abc, "q\nab\n", "", summary(3, 0, 2), ""},
};

class Hints : public ::testing::TestWithParam<hint_case> {};

run_result run_filter(const scratch_dir& dir, const std::string& input, const std::string& list);

TEST_P(Hints, TellWhyListLinesFoundNothing) {
    const hint_case& c = GetParam();
    scratch_dir dir;
    const run_result r = run_filter(dir, c.input, c.list);
    EXPECT_EQ(r.out, banner + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "t.txt"), c.table);
}

std::string hint_name(const ::testing::TestParamInfo<hint_case>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Hints, ::testing::ValuesIn(hint_cases), hint_name);

// The program runs inside the scratch folder, so the names are relative. Their order is input,
// list, table, filtered FASTA, and expect_filter_run looks for the same four names.
run_result run_filter(const scratch_dir& dir, const std::string& input, const std::string& list) {
    write_file(dir / "in.fa", input);
    write_file(dir / "ids.txt", list);
    return run_program(QRIX_PATH, {"in.fa", "ids.txt", "t.txt", "f.fa"}, dir.path);
}

// Skipped lines and the warning are not failures: each case expects status 0 and nothing on
// standard error, and differs only in its files and counts.
void expect_filter_run(const filter_case& c) {
    scratch_dir dir;
    const run_result r = run_filter(dir, c.input, c.list);
    EXPECT_EQ(r.out, banner + c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Comparing the folder rather than the two outputs also checks that the input and the list
    // still hold their own bytes after the run.
    EXPECT_EQ(
        folder_difference(
            folder_contents(dir.path),
            {{"in.fa", c.input}, {"ids.txt", c.list}, {"t.txt", c.table}, {"f.fa", c.filtered}}),
        "");
}

// Holds no state of its own; each case gets a new scratch folder in expect_filter_run.
class Filter : public ::testing::TestWithParam<filter_case> {};

TEST_P(Filter, FoundRecordsRowsAndCounts) {
    expect_filter_run(GetParam());
}

// Outputs beyond the streams' buffers, built here so that only these tests pay for them.
TEST(FilterLarge, TableBeyondBuffer) {
    expect_filter_run(many_lines_case());
}
TEST(FilterLarge, RecordBeyondFilteredBuffer) {
    expect_filter_run(big_record_case());
}

// Replaces GoogleTest's running index, so a test is called, for example,
// Cases/Filter.FoundRecordsRowsAndCounts/empty_list and can be picked by that name.
std::string case_name(const ::testing::TestParamInfo<filter_case>& info) {
    return info.param.name;
}

// The prefixes keep the names apart: zero_byte_as_last_byte is in both filter_cases and
// questionable_cases.
INSTANTIATE_TEST_SUITE_P(Cases, Filter, ::testing::ValuesIn(filter_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Questionable, Filter, ::testing::ValuesIn(questionable_cases), case_name);
// GoogleTest calls sized_cases and page_cases when it registers the tests, even if a filter then
// leaves these out, so very large cases do not belong in them.
INSTANTIATE_TEST_SUITE_P(Sizes, Filter, ::testing::ValuesIn(sized_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Pages, Filter, ::testing::ValuesIn(page_cases()), case_name);

// Whatever else the index holds, a line finds only records whose ID is exactly the line's.
TEST(FilterPrefixes, Seq1AndSeq10AmongOtherIds) {
    // None has exactly the ID seq1 or seq10. "seq\t1" has the ID seq, since the tab ends it. The
    // byte \x01 sorts below tab and LF and the space above them, so near misses lie on both sides
    // of seq1 in sorted order.
    const char* const others[] = {"seq",   "seq0", "seq100", "seq11",  "seq1a",  "seq2",
                                  "seq01", "sep1", "seq1 ",  "seq10 ", "seq\t1", "seq1\x01"};
    struct present_case {
        bool seq1, seq10;
    };
    for (const present_case p : {present_case{true, false}, {false, true}, {true, true}}) {
        // Includes n = 0 and all twelve others, so the input holds from 1 to 14 records and the
        // wanted ones are looked up in indexes of each of those sizes.
        for (size_t n = 0; n <= std::size(others); ++n) {
            std::string input;
            for (size_t i = 0; i < n; ++i)
                input += cat(">", others[i], "\nN\n");
            // seq10 goes in ahead of seq1, the reverse of the list, so the outputs match only if
            // they follow the list.
            if (p.seq10) input += ">seq10\tdesc\nGGG\n";
            if (p.seq1) input += ">seq1\tdesc\nTT\n";
            // The two flags add as 0 or 1.
            const int records = static_cast<int>(n) + p.seq1 + p.seq10;
            std::string table, filtered;
            // The comma joins both appends into one statement, so the if governs the row and the
            // record together.
            if (p.seq1) table += "seq1\t2\n", filtered += ">seq1\tdesc\nTT\n";
            if (p.seq10) table += "seq10\t3\n", filtered += ">seq10\tdesc\nGGG\n";
            scratch_dir dir;
            const run_result r = run_filter(dir, input, "seq1\nseq10\n");
            SCOPED_TRACE(::testing::PrintToString(input));
            // The list has two lines, so what is not written is skipped: with seq1 alone present,
            // 1 written and 1 skipped.
            EXPECT_EQ(r.out, banner + summary(records, p.seq1 + p.seq10, 2 - p.seq1 - p.seq10));
            EXPECT_EQ(read_file(dir / "t.txt"), table);
            EXPECT_EQ(read_file(dir / "f.fa"), filtered);
        }
    }
}

} // namespace
