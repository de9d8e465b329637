// The list lookup: the comparison of a list line with an entry, and the binary search, whose
// answer among several entries with the line's ID is fixed by its probe sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bytes_view.h"
#include "list_lookup.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "reference/list_search.h"
#include "run_program.h"
#include "text_view.h"
#include "whole_order.h"
#include "whole_ranking.h"

using namespace qrix;

namespace {

using namespace std::string_literals; // lines and entries hold zero bytes

struct compare_case {
    const char* name;
    std::string line;  // the line's bytes from its start
    std::string entry; // the text after the marker; the end of the text follows it
    int order;         // -1 line smaller, 0 match, 1 line greater
};

void PrintTo(const compare_case& c, std::ostream* os) {
    *os << c.name;
}

const compare_case compare_cases[] = {
    {"lf_lf", "a\n", "a\nAC\n", 0},
    {"lf_tab", "a\n", "a\tdesc\nAC\n", 0},
    {"tab_lf", "a\tx\n", "a\nAC\n", 0},
    {"tab_tab", "a\tx\n", "a\ty\nAC\n", 0},
    {"empty_ids_lf_lf", "\n", "\nAC\n", 0},
    {"empty_ids_lf_tab", "\n", "\tdesc\n", 0},
    {"empty_ids_tab_lf", "\tx\n", "\nAC\n", 0},
    {"line_is_prefix", "seq1\n", "seq10\nA\n", -1},
    {"entry_is_prefix", "seq10\n", "seq1\nA\n", 1},
    {"entry_is_prefix_before_tab", "seq10\n", "seq1\tseq10\nA\n", 1},
    {"first_byte_smaller", "a\n", "b\n", -1},
    {"first_byte_greater", "b\n", "a\n", 1},
    {"later_byte", "abd\n", "abc\n", 1},
    {"lf_against_low_byte", "a\n", "a\x08\n", 1},
    {"lf_against_byte_11", "a\n", "a\x0b\n", -1},
    {"tab_against_low_byte", "a\tx\n", "a\x08\n", 1},
    {"tab_against_byte_11", "a\tx\n", "a\x0b\n", -1},
    {"low_byte_against_tab", "a\x08\n", "a\t\n", -1},
    {"byte_11_against_lf", "a\x0b\n", "a\n", 1},
    {"cr_against_lf", "a\r\n", "a\nAC\n", 1},
    {"cr_cr", "a\r\n", "a\r\nAC\n", 0},
    {"byte_128_against_127", "\x80\n", "\x7f\n", 1},
    {"byte_127_against_128", "\x7f\n", "\x80\n", -1},
    {"byte_255_against_1", "\xff\n", "\x01\n", 1},
    {"byte_1_against_255", "\x01\n", "\xff\n", -1},
    {"high_bytes_equal", "\xc3\xa9\xff\n", "\xc3\xa9\xff\tx\n", 0},
    {"high_byte_against_lf", "a\xe9\n", "a\n", 1},
    {"lf_against_high_byte", "a\n", "a\xe9\n", -1},
    {"entry_ends_where_line_ends", "a\n", "a", 1},
    {"entry_ends_where_line_ends_with_tab", "a\tx\n", "a", 1},
    {"entry_ends_before_line_ends", "abc\n", "a", 1},
    {"entry_empty_at_end", "\n", "", 1},
    {"entry_ends_against_zero_in_line", "a\0\n"s, "a", 1},
    {"entry_ends_against_zeros_in_line", "a\0\0\0\n"s, "a", 1},
    {"empty_entry_against_zero_line", "\0\n"s, "", 1},
    {"zero_in_line_against_lf", "a\0\n"s, "a\nA\n", -1},
    {"zero_in_line_against_byte", "a\0\n"s, "ab\n", -1},
    {"zero_first_in_line", "\0\n"s, "a\n", -1},
    {"marker_byte_in_line", "a>b\n", "a>b\nAC\n", 0},
    {"marker_against_lf", "a>\n", "a\n>b\n", 1},
};

int sign(int x) {
    return (x > 0) - (x < 0);
}

class Compare : public ::testing::TestWithParam<compare_case> {};

TEST_P(Compare, OrderOfLineAgainstEntry) {
    const compare_case& c = GetParam();
    // Bytes after the end of the entry's text must not count: they are not zero here.
    const std::string text = c.entry + "\0"s + std::string(16, '\x7f');
    EXPECT_EQ(sign(compare_line(c.line.c_str(), text.c_str())), c.order);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Compare, ::testing::ValuesIn(compare_cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The shared reference, on this test's index.
int reference_compare(const char* line, const char* entry) {
    return reference::compare_ids(line, entry);
}

uint64_t reference_search(const reference::record_index& index, const char* line) {
    const auto found =
        reference::search_line(index.count, line, [&](size_t i) { return index.items[i].entry; });
    return found ? *found : not_found;
}

// A text viewed from memory with its sorted index, both released at the end of the test.
struct sorted_text {
    mapped_text owner;
    text_view view{nullptr, 0};
    reference::record_index index{nullptr, 0, 0, false};

    explicit sorted_text(const std::string& text) {
        EXPECT_EQ(view_from_bytes(text.data(), text.size(), false, &owner), view_status::ok);
        view = owner.view();
        EXPECT_TRUE(reference::index_collect(view, &index));
        EXPECT_TRUE(sort_whole_index(view, &index));
    }
    sorted_text(const sorted_text&) = delete;
    sorted_text& operator=(const sorted_text&) = delete;
};

struct search_stats {
    int found = 0, not_found_lines = 0;
    int inside_run = 0; // found neither the first nor the last entry with the ID
};

bool same_id(const char* line, const reference::record_index& index, uint64_t i) {
    return i < index.count && reference_compare(line, index.items[i].entry) == 0;
}

void check_line(const sorted_text& t, const std::string& line, search_stats* stats) {
    const uint64_t expected = reference_search(t.index, line.c_str());
    if (expected == not_found) {
        ++stats->not_found_lines;
        return;
    }
    ++stats->found;
    if (expected > 0 && same_id(line.c_str(), t.index, expected - 1) &&
        same_id(line.c_str(), t.index, expected + 1))
        ++stats->inside_run;
}

struct id_shape {
    const char* name;
    std::string alphabet;
    std::string prefix;
    int ids;     // distinct IDs drawn
    int records; // records drawn from them
};

void PrintTo(const id_shape& s, std::ostream* os) {
    *os << s.name;
}

const id_shape id_shapes[] = {
    {"few_ids", "ab", "", 4, 60},
    {"some_ids", "abc", "", 20, 300},
    {"tabs_markers_high_bytes", "a\t>\x80\xff\x01\x08\x0b", "", 30, 300},
    {"shared_prefix_7", "01", "sp|Q12", 12, 200},
    {"shared_prefix_8", "01", "sp|Q123", 12, 200},
    {"shared_prefix_64", "01", std::string(64, 'p'), 12, 200},
    {"shared_prefix_70", "01x", std::string(70, 'p'), 12, 200},
    {"one_id", "a", "", 1, 100},
};

std::string random_word(std::mt19937& rng, const std::string& alphabet, size_t max) {
    std::string w;
    for (size_t n = rng() % (max + 1); n > 0; --n)
        w += alphabet[rng() % alphabet.size()];
    return w;
}

// Records drawn from a few IDs, so that most IDs stand on many records, with and without
// descriptions; now and then the last line lacks its LF.
std::string random_fasta(std::mt19937& rng, const id_shape& shape, std::vector<std::string>* ids) {
    ids->clear();
    for (int i = 0; i < shape.ids; ++i)
        ids->push_back(
            cat(rng() % 5 != 0 ? shape.prefix : "", random_word(rng, shape.alphabet, 4)));
    std::string text;
    const int records = 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.records));
    for (int r = 0; r < records; ++r) {
        text += cat(">", (*ids)[rng() % ids->size()]);
        if (rng() % 2 == 0) text += cat("\t", random_word(rng, shape.alphabet, 3));
        text += cat("\n", random_word(rng, shape.alphabet, 5), "\n");
    }
    if (rng() % 5 == 0) text.pop_back();
    return text;
}

// Lines for IDs that are there, and for their near misses: cut short, lengthened, changed,
// with fields after a TAB, or with a zero byte in them.
std::string random_line(std::mt19937& rng, const id_shape& shape,
                        const std::vector<std::string>& ids) {
    std::string id = ids[rng() % ids.size()];
    switch (rng() % 8) {
    case 0:
        id = id.substr(0, rng() % (id.size() + 1));
        break;
    case 1:
        id += shape.alphabet[rng() % shape.alphabet.size()];
        break;
    case 2:
        if (!id.empty()) id[rng() % id.size()] = shape.alphabet[rng() % shape.alphabet.size()];
        break;
    case 3:
        if (!id.empty()) id[rng() % id.size()] = '\0';
        break;
    case 4:
        id = random_word(rng, shape.alphabet, 6);
        break;
    default:
        break;
    }
    if (rng() % 3 == 0) id += cat("\t", random_word(rng, shape.alphabet, 3));
    // A TAB in the alphabet already ends the line's ID; an LF may not stand inside a line.
    return id + "\n";
}

class Search : public ::testing::TestWithParam<id_shape> {};

// The ranking over entries collected three at a time and placed in sorted batches of five, so
// that windows and batches end everywhere and a batch takes entries of two windows.
bool rank_early(text_view view, const std::vector<const char*>& lines, const char** found) {
    line_ranking ranking;
    EXPECT_TRUE(ranking_start(lines.data(), lines.size(), 5, &ranking));
    const char* const end = view.data + view.size;
    entry_cursor cursor;
    index_item items[3];
    while (!cursor.done) {
        const uint64_t count = collect_entries(view, end, &cursor, items, 3);
        if (!ranking_place(end, view.data, items, count, &ranking)) return false;
    }
    return ranking_finish(view, &ranking, false, found);
}

// The ranking, in one batch and in windows of three entries, finds for every line of a list
// the entry that the reference search finds in the sorted index.
void check_batch(const sorted_text& t, const std::vector<std::string>& lines) {
    std::vector<const char*> starts;
    for (const std::string& line : lines)
        starts.push_back(line.c_str());
    std::vector<const char*> ranked(lines.size()), early(lines.size());
    ASSERT_TRUE(
        rank_lines(t.view, starts.data(), starts.size(), false, ranked.data(), rank_window));
    ASSERT_TRUE(rank_early(t.view, starts, early.data()));
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint64_t expected = reference_search(t.index, lines[i].c_str());
        const char* entry = expected == not_found ? nullptr : t.index.items[expected].entry;
        ASSERT_EQ(ranked[i], entry)
            << "ranked, line " << i << " " << ::testing::PrintToString(lines[i]);
        ASSERT_EQ(early[i], entry)
            << "ranked in windows, line " << i << " " << ::testing::PrintToString(lines[i]);
    }
}

TEST_P(Search, FindsWhatTheProbeSequenceMeetsFirst) {
    std::mt19937 rng(2024);
    search_stats stats;
    std::vector<std::string> ids;
    for (int round = 0; round < 300; ++round) {
        const sorted_text t(random_fasta(rng, GetParam(), &ids));
        std::vector<std::string> lines;
        for (int i = 0; i < 60; ++i)
            lines.push_back(random_line(rng, GetParam(), ids));
        for (const std::string& line : lines)
            ASSERT_NO_FATAL_FAILURE(check_line(t, line, &stats)) << "round " << round;
        ASSERT_NO_FATAL_FAILURE(check_batch(t, lines)) << "round " << round;
        if (round % 30 == 0) {
            for (int i = 0; i < 3000; ++i)
                lines.push_back(random_line(rng, GetParam(), ids));
            ASSERT_NO_FATAL_FAILURE(check_batch(t, lines)) << "round " << round << ", long list";
        }
    }
    // The cases must be able to tell the probe sequence from other searches.
    EXPECT_GT(stats.found, 0);
    EXPECT_GT(stats.not_found_lines, 0);
    EXPECT_GT(stats.inside_run, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Search, ::testing::ValuesIn(id_shapes),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// One ID on k records between b records below it and a records above it, for every small
// k, b and a: the answer is the reference's, which moves through the run as they change.
TEST(SearchRuns, EveryRunLengthAndPosition) {
    search_stats stats;
    for (int below = 0; below <= 6; ++below) {
        for (int run = 1; run <= 40; ++run) {
            for (int above = 0; above <= 6; ++above) {
                std::string text;
                for (int i = 0; i < below; ++i)
                    text += cat(">a", std::to_string(i), "\nA\n");
                for (int i = 0; i < run; ++i)
                    text += cat(">m\t", std::to_string(100 + i), "\nC\n");
                for (int i = 0; i < above; ++i)
                    text += cat(">z", std::to_string(i), "\nG\n");
                const sorted_text t(text);
                ASSERT_NO_FATAL_FAILURE(check_line(t, "m\n", &stats));
                ASSERT_NO_FATAL_FAILURE(check_line(t, "m\tother fields\n", &stats));
                ASSERT_NO_FATAL_FAILURE(check_line(t, "a\n", &stats));
                ASSERT_NO_FATAL_FAILURE(check_line(t, "n\n", &stats));
                ASSERT_NO_FATAL_FAILURE(check_batch(t, {"n\n", "m\n", "a\n", "m\tx\n", "m\n"}));
            }
        }
    }
    EXPECT_EQ(stats.found, 7 * 40 * 7 * 2);
    EXPECT_GT(stats.inside_run, 0);
}

// The early ranking skips the bytes that every line starts with, up to the first byte that
// ends an ID or is a zero byte in any line: entries that differ from them lie below or above
// every line, and an entry's end of text inside them is never read past.
TEST(SearchEarly, SharedLinePrefixes) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"entries below and above the prefix",
         ">aa\nA\n>sp|X1\nC\n>sp|Y\nG\n>zz\nT\n>sp\nA\n",
         {"sp|Y\n", "sp|X1\n", "sp|Q\n", "sp|X1\tmore\n"}},
        {"an entry that ends inside the prefix", ">sp|A\nA\n>s", {"sp|A\n", "sp|B\n"}},
        {"lines sharing a zero byte", ">a\0b\nA\n"s, {"a\0b\n"s, "a\0c\n"s}},
        {"an entry that ends at the lines' zero byte", ">x\nA\n>a"s, {"a\0b\n"s, "a\0c\n"s}},
        {"a line that is the prefix", ">sp|A\nA\n>sp\nC\n", {"sp\n", "sp|A\n"}},
        {"one line", ">r\nA\n>q\nC\n>r\nG\n", {"r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sorted_text t(c.text);
        std::vector<const char*> starts;
        for (const std::string& line : c.lines)
            starts.push_back(line.c_str());
        std::vector<const char*> early(c.lines.size());
        ASSERT_TRUE(rank_early(t.view, starts, early.data()));
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const uint64_t expected = reference_search(t.index, c.lines[i].c_str());
            EXPECT_EQ(early[i], expected == not_found ? nullptr : t.index.items[expected].entry)
                << "line " << i;
        }
    }
}

// A line that matches nearly every record holds a match for each (they are the work), and
// finds the reference's entry among them, as does a line beside it.
TEST(SearchEarly, LineMatchingMostRecords) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += ">r\t" + std::to_string(i * 7919 % 20000) + "\nA\n";
    text += ">s\nC\n";
    const sorted_text t(text);
    ASSERT_NO_FATAL_FAILURE(check_batch(t, {"s\n", "r\n", "r\tx\n", "q\n"}));
}

TEST(SearchEmpty, NoEntryFindsNothing) {
    for (const std::string& text : {""s, "ACGT\n"s, "\0>a\n"s}) {
        const sorted_text t(text);
        ASSERT_EQ(t.index.count, 0u);
        ASSERT_NO_FATAL_FAILURE(check_batch(t, {"a\n", "\n"}));
    }
}

} // namespace
