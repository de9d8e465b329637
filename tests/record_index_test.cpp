// The record index: which markers it collects, the order it sorts them into, and the extent
// of the record behind each entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytes_view.h"
#include "indexed_text.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "run_program.h"
#include "text_view.h"
#include "whole_order.h"

using namespace qrix;

namespace {

using namespace std::string_literals; // texts hold zero bytes

struct collect_case {
    // Used as the generated test's suffix, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::vector<size_t> entries; // offsets of the bytes after the markers, in file order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const collect_case& c, std::ostream* os) {
    *os << c.name;
}

// In "two_records" the markers are at 0 and 6, so the entries are 1 and 7. A marker as the last
// byte gives an entry equal to the text's size. Texts holding a zero byte need the s suffix, since
// a plain literal would be cut at it. In the last case 0xbe differs from '>' (0x3e) only in its
// top bit, so a comparison that loses that bit would add a wrong entry at 2.
const collect_case collect_cases[] = {
    {"empty", "", {}},
    {"no_marker", "ACGT\nTT\n", {}},
    {"two_records", ">a\nAC\n>b\nG\n", {1, 7}},
    {"marker_only", ">", {1}},
    {"adjacent_markers", ">>", {1, 2}},
    {"markers_inside_header_and_sequence", ">a>b\nA>C\n", {1, 3, 7}},
    {"marker_not_at_line_start", "x>a\n", {2}},
    {"zero_before_marker_ends_text", ">a\n\0>b\n"s, {1}},
    {"zero_first", "\0>a\n"s, {}},
    {"zero_right_after_marker", ">\0>"s, {1}},
    {"last_byte_marker", ">a\nA>"s, {1, 5}},
    {"high_bytes_are_not_markers", ">\xbe\x3e\xfe\n"s, {1, 3}},
};

class Collect : public ::testing::TestWithParam<collect_case> {};

TEST_P(Collect, EveryMarkerBeforeFirstZeroInFileOrder) {
    const indexed_text t(GetParam().text);
    EXPECT_EQ(t.offsets(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(Texts, Collect, ::testing::ValuesIn(collect_cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// Around the initial capacity of 1000 entries and its doublings.
class CollectMany : public ::testing::TestWithParam<int> {};

TEST_P(CollectMany, KeepsEveryEntry) {
    const int n = GetParam();
    std::string text;
    std::vector<size_t> expected;
    for (int i = 0; i < n; ++i) {
        const std::string record = cat(">r", std::to_string(i), "\nAC\n");
        // Taken before the record is appended, so it is the offset just past the new marker. The
        // first records are 7 bytes each, which gives 1, 8, 15.
        expected.push_back(text.size() + 1);
        text += record;
    }
    const indexed_text t(text);
    // Fatal on purpose: a wrong count ends the test before the loop indexes offsets by the size of
    // expected.
    ASSERT_EQ(t.index.count, static_cast<uint64_t>(n));
    const std::vector<size_t> offsets = t.offsets();
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(offsets[i], expected[i]) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, CollectMany,
                         ::testing::Values(0, 1, 999, 1000, 1001, 1999, 2000, 2001, 4000, 4001,
                                           100000));

// The order of zero-terminated texts, bytes taken as unsigned values.
bool text_before(const char* a, const char* b) {
    // The length runs to the zero that ends the whole text, not to the end of the record. Two
    // entries of one text therefore never compare equal: even identical records differ in what
    // follows them, and if one remainder is a prefix of the other, the shorter sorts first.
    const size_t na = std::strlen(a), nb = std::strlen(b);
    return std::lexicographical_compare(a, a + na, b, b + nb, [](char x, char y) {
        // Plain char may be signed, which would put bytes from 0x80 up before the ASCII ones.
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::vector<const char*> reference_order(const reference::record_index& index) {
    std::vector<const char*> entries;
    for (uint64_t i = 0; i < index.count; ++i)
        entries.push_back(index.items[i].entry);
    // An unstable sort is enough, because distinct entries of one text never tie and so only one
    // order is right.
    std::sort(entries.begin(), entries.end(), text_before);
    return entries;
}

std::vector<const char*> entries_of(const reference::record_index& index) {
    std::vector<const char*> entries;
    for (uint64_t i = 0; i < index.count; ++i)
        entries.push_back(index.items[i].entry);
    return entries;
}

// "" when both orders agree; otherwise the first place where they differ, briefly.
std::string order_difference(const std::vector<const char*>& actual,
                             const std::vector<const char*>& expected) {
    if (actual.size() != expected.size())
        return cat("counts ", std::to_string(actual.size()), " and ",
                   std::to_string(expected.size()));
    // Cuts the text to 24 bytes and escapes unprintable ones, as an entry's text runs on to the
    // end of the input.
    auto start = [](const char* text) {
        return ::testing::PrintToString(std::string(text).substr(0, 24));
    };
    // Compares pointers, not bytes, so two identical records in swapped places count as a
    // difference.
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
            return cat("at ", std::to_string(i), ": ", start(actual[i]), " where ",
                       start(expected[i]), " belongs");
    return "";
}

struct text_shape {
    const char* name;
    std::string alphabet; // bytes of IDs and sequences
    std::string prefix;   // put before most IDs
    int records;
};

void PrintTo(const text_shape& s, std::ostream* os) {
    *os << s.name;
}

// Linear FASTA with many equal IDs, equal headers and equal records, tabs, markers inside
// lines, and now and then a last line without its LF or a zero byte that ends the text.
std::string random_fasta(std::mt19937& rng, const text_shape& shape) {
    // Gives 0 to n - 1; n must not be 0.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto word = [&](size_t max) {
        std::string w;
        for (size_t n = pick(max + 1); n > 0; --n)
            w += shape.alphabet[pick(shape.alphabet.size())];
        return w;
    };
    std::vector<std::string> records;
    const int count = 1 + static_cast<int>(pick(static_cast<size_t>(shape.records)));
    for (int r = 0; r < count; ++r) {
        // About one record in five repeats an earlier one whole, so that the sort must look past
        // the record's end to decide.
        if (!records.empty() && pick(5) == 0) {
            records.push_back(records[pick(records.size())]);
            continue;
        }
        // Three IDs in four get the prefix. The word may be empty, so without a prefix an ID can
        // be empty too.
        std::string header = cat(pick(4) != 0 ? shape.prefix : "", word(4));
        if (pick(3) == 0) header += cat("\t", word(3));
        records.push_back(cat(">", header, "\n", word(6), "\n"));
    }
    std::string text;
    for (const std::string& r : records)
        text += r;
    // Drops the final LF in about a quarter of the texts. At least one record exists and the
    // shortest is three bytes, so the text is still not empty for the pick below.
    if (pick(4) == 0) text.pop_back();
    // The zero goes in front of an existing byte. At position 0 it leaves a text without entries.
    if (pick(8) == 0) text.insert(pick(text.size()), 1, '\0');
    return text;
}

// The 254 byte values that can stand inside a line: zero would end the text and LF would end the
// line. It must be defined above the shapes, which copy it during static initialization.
const std::string every_byte = [] {
    std::string s;
    for (int b = 1; b < 256; ++b)
        if (b != '\n') s += static_cast<char>(b);
    return s;
}();

// Prefix lengths lie just below, at and just above 8 and 64, so that IDs first differ on either
// side of those lengths. The low bytes surround TAB (0x09) and LF (0x0a), the two bytes that can
// end an ID.
const text_shape shapes[] = {
    {"two_letters", "ab", "", 40},
    {"two_letters_many", "ab", "", 3000},
    {"tabs_markers_high_bytes", "a\t>\x80\xff\x01", "", 400},
    {"every_byte", every_byte, "", 2000},
    {"low_bytes_around_tab", "\x01\x08\x09\x0b\x0c", "x", 400},
    {"prefix_7", "01", "abcdefg", 2000},
    {"prefix_8", "01", "abcdefgh", 2000},
    {"prefix_9", "01", "abcdefghi", 2000},
    {"prefix_63", "01", std::string(63, 'p'), 1000},
    {"prefix_64", "01", std::string(64, 'p'), 1000},
    {"prefix_65", "01", std::string(65, 'p'), 1000},
    {"prefix_600", "01", std::string(600, 'p'), 300},
};

class Sort : public ::testing::TestWithParam<text_shape> {};

TEST_P(Sort, OrdersAsZeroTerminatedUnsignedTexts) {
    // The fixed seed repeats the same texts on each run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(77);
    for (int round = 0; round < 40; ++round) {
        const std::string text = random_fasta(rng, GetParam());
        indexed_text t(text);
        // Built in a separate vector before the index is sorted in place. It depends only on which
        // entries exist, so it serves for both sorts below.
        const std::vector<const char*> expected = reference_order(t.index);
        ASSERT_TRUE(sort_whole_index(t.view, &t.index));
        ASSERT_EQ(order_difference(entries_of(t.index), expected), "") << "round " << round;
        reference::index_sort_plain(&t.index);
        ASSERT_EQ(order_difference(entries_of(t.index), expected), "")
            << "round " << round << ", plain sort";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Sort, ::testing::ValuesIn(shapes),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// TAB (0x09) sorts before LF (0x0a), so the "d" headers with a description precede the bare ones.
// Among those, "a" comes before "z", and the two equal headers are settled by their sequences, B
// before C.
TEST(SortExample, EqualIdsTabBeforeLfThenRestOfHeaderThenSequence) {
    const std::string text = ">d\nB\n>d\tz\nA\n>d\ta\nC\n>d\nA\n>c\nX\n>d\ta\nB\n";
    indexed_text t(text);
    ASSERT_TRUE(sort_whole_index(t.view, &t.index));
    std::vector<std::string> headers_and_sequences;
    for (uint64_t i = 0; i < t.index.count; ++i) {
        const char* e = t.index.items[i].entry;
        // Each record here has both of its LFs, so neither search returns null.
        const char* first_lf = std::strchr(e, '\n');
        const char* second_lf = std::strchr(first_lf + 1, '\n');
        headers_and_sequences.emplace_back(e, second_lf);
    }
    const std::vector<std::string> expected{"c\nX",    "d\ta\nB", "d\ta\nC",
                                            "d\tz\nA", "d\nA",    "d\nB"};
    EXPECT_EQ(headers_and_sequences, expected);
}

struct extent_case {
    const char* name;
    std::string text;
    size_t entry;         // offset of the entry in the text
    size_t size;          // bytes taken from the text, from the marker on
    uint64_t header_size; // bytes of header text
    // How many of the record's two LFs, after the header and after the sequence, the text lacks: 0
    // to 2.
    unsigned missing_lfs;
    uint64_t sequence_length;
};

void PrintTo(const extent_case& c, std::ostream* os) {
    *os << c.name;
}

// In each row size + missing_lfs equals header_size + sequence_length + 3, for the marker and two
// LFs. For "zero_inside_sequence" the record is cut to ">a", LF, "A": 4 + 1 = 1 + 1 + 3. New rows
// must keep this balance.
const extent_case extent_cases[] = {
    {"whole_record", ">a\nAC\n>b\nG\n", 1, 6, 1, 0, 2},
    {"last_record", ">a\nAC\n>b\nG\n", 7, 5, 1, 0, 1},
    {"empty_header_and_sequence", ">\n\n", 1, 3, 0, 0, 0},
    {"header_with_tab_and_crs", ">a\tdesc\r\nAC\r\n", 1, 13, 7, 0, 3},
    {"last_line_without_lf", ">a\nAC", 1, 5, 1, 1, 2},
    {"last_line_is_header_with_lf", ">a\nAC\n>b\n", 7, 3, 1, 1, 0},
    {"last_line_is_header_without_lf", ">a\nAC\n>b", 7, 2, 1, 2, 0},
    {"marker_as_last_byte", ">a\nA>", 5, 1, 0, 2, 0},
    {"marker_alone", ">", 1, 1, 0, 2, 0},
    {"marker_inside_header", ">a>b\nAC\n", 3, 6, 1, 0, 2},
    {"marker_inside_sequence", ">a\nA>C\n>b\nG\n", 5, 6, 1, 0, 2},
    {"marker_inside_last_line", ">a\nA>C\n", 5, 3, 1, 1, 0},
    {"zero_inside_sequence", ">a\nA\0C\n"s, 1, 4, 1, 1, 1},
    {"zero_inside_header", ">a\0b\n"s, 1, 2, 1, 2, 0},
    {"zero_right_after_sequence_lf", ">a\nAC\n\0>b\n"s, 1, 6, 1, 0, 2},
};

class Extent : public ::testing::TestWithParam<extent_case> {};

TEST_P(Extent, RecordThroughSecondLfOrCutAtEndOfText) {
    const extent_case& c = GetParam();
    mapped_text owner;
    // Fatal, so that no view is taken from an owner that was not filled.
    ASSERT_EQ(view_from_bytes(c.text.data(), c.text.size(), false, &owner), view_status::ok);
    const text_view v = owner.view();
    const record_extent r = record_at(v.data + c.entry, v.data + v.size);
    // An entry points just past its marker, while the extent begins at the marker itself.
    EXPECT_EQ(r.start, v.data + c.entry - 1);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.header_size, c.header_size);
    EXPECT_EQ(r.missing_lfs, c.missing_lfs);
    // The length counts the absent LFs as if they were there: a lone ">" has size 1 and length 3.
    EXPECT_EQ(record_length(r), c.size + c.missing_lfs);
    EXPECT_EQ(sequence_length(r), c.sequence_length);
}

INSTANTIATE_TEST_SUITE_P(Texts, Extent, ::testing::ValuesIn(extent_cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

} // namespace
