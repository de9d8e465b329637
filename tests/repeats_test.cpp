// The record index's order on texts made of repeated records, where two entries agree far
// past their own records: whole-file repeats, repeated runs, identical records, records equal
// up to a marker inside a line. The fast sort must give exactly the plain comparison's order,
// for the whole index and for ranges of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "indexed_text.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "run_program.h"
#include "text_view.h"
#include "tie_order.h"
#include "whole_order.h"

using namespace qrix;

namespace {

using namespace std::string_literals; // texts hold zero bytes

struct repeat_shape {
    const char* name;
    std::string alphabet; // bytes of IDs and sequences
    std::string prefix;   // put before every ID
    int records;          // records of the block that is repeated
    int copies;           // how often the block appears
    bool runs;            // copy runs of the block at random places instead of the whole block
};

void PrintTo(const repeat_shape& s, std::ostream* os) {
    *os << s.name;
}

class text_maker {
  public:
    text_maker(const repeat_shape& shape, unsigned seed) : shape_(shape), rng_(seed) {}

    std::string text() {
        std::vector<std::string> block;
        for (int r = 0; r < 1 + static_cast<int>(pick(shape_.records)); ++r)
            block.push_back(pick(6) == 0 && !block.empty() ? block[pick(block.size())] : record());
        std::string out;
        if (shape_.runs) {
            for (int c = 0; c < shape_.copies * 2; ++c) {
                const size_t from = pick(block.size()), to = from + 1 + pick(block.size() - from);
                for (size_t r = from; r < to; ++r)
                    out += block[r];
            }
        } else {
            for (int c = 0; c < shape_.copies; ++c)
                for (const std::string& r : block)
                    out += r;
        }
        damage(&out);
        return out;
    }

  private:
    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

    std::string word(size_t max) {
        std::string w;
        for (size_t n = pick(max + 1); n > 0; --n)
            w += shape_.alphabet[pick(shape_.alphabet.size())];
        return w;
    }

    std::string record() {
        std::string header = cat(shape_.prefix, word(3));
        if (pick(3) == 0) header += cat("\t", word(2));
        std::string sequence = word(5);
        // A marker inside a sequence line makes entries that are equal up to it.
        if (pick(4) == 0) sequence.insert(pick(sequence.size() + 1), 1, '>');
        return cat(">", header, "\n", sequence, "\n");
    }

    // Now and then a last line without its LF, or a zero byte that ends the text early.
    void damage(std::string* out) {
        if (pick(4) == 0) out->pop_back();
        if (!out->empty() && pick(6) == 0) out->insert(pick(out->size()), 1, '\0');
    }

    const repeat_shape& shape_;
    std::mt19937 rng_;
};

std::vector<index_item> items_of(const reference::record_index& index) {
    return {index.items.get(), index.items.get() + index.count};
}

// "" when the fast order, keys included, is the plain one; otherwise the first difference.
std::string difference(const std::vector<index_item>& fast, std::vector<index_item> plain) {
    std::sort(plain.begin(), plain.end(), reference::entry_text_less);
    if (fast.size() != plain.size()) return "counts differ";
    for (size_t i = 0; i < fast.size(); ++i) {
        if (fast[i].entry != plain[i].entry)
            return "entry at " + std::to_string(i) + ": " +
                   ::testing::PrintToString(std::string(fast[i].entry).substr(0, 20)) + " where " +
                   ::testing::PrintToString(std::string(plain[i].entry).substr(0, 20));
        if (fast[i].key != plain[i].key) return "key at " + std::to_string(i);
    }
    return "";
}

const std::string every_byte = [] {
    std::string s;
    for (int b = 1; b < 256; ++b)
        if (b != '\n') s += static_cast<char>(b);
    return s;
}();

const repeat_shape shapes[] = {
    {"twice", "ACGT", "", 60, 2, false},
    {"three_times", "ACGT", "", 60, 3, false},
    {"many_times_small_block", "AC", "", 3, 40, false},
    {"repeated_runs", "ACGT", "", 40, 4, true},
    {"two_letters_runs", "ab", "", 30, 6, true},
    {"markers_tabs_high_bytes", "a\t>\x80\xff\x01", "", 40, 3, false},
    {"every_byte_runs", every_byte, "", 40, 3, true},
    {"prefix_7", "01", "abcdefg", 40, 3, false},
    {"prefix_8_runs", "01", "abcdefgh", 40, 3, true},
    {"prefix_64", "01", std::string(64, 'p'), 30, 2, false},
    {"prefix_65_runs", "01", std::string(65, 'p'), 30, 3, true},
    {"prefix_200", "01", std::string(200, 'p'), 20, 3, false},
};

class Repeats : public ::testing::TestWithParam<repeat_shape> {};

TEST_P(Repeats, FastOrderIsPlainOrder) {
    for (unsigned round = 0; round < 60; ++round) {
        indexed_text t(text_maker(GetParam(), 1000 + round).text());
        const std::vector<index_item> collected = items_of(t.index);
        ASSERT_TRUE(sort_whole_index(t.view, &t.index));
        ASSERT_EQ(difference(items_of(t.index), collected), "") << "round " << round;
    }
}

// Ranges sorted as one group: any subset of the entries, keyed after the shared prefix, with
// and without asking for the texts ahead.
TEST_P(Repeats, RangeOrderIsPlainOrder) {
    std::mt19937 rng(5);
    for (unsigned round = 0; round < 30; ++round) {
        indexed_text t(text_maker(GetParam(), 2000 + round).text());
        std::vector<index_item> range;
        for (const index_item& item : items_of(t.index))
            if (rng() % 3 == 0) range.push_back(item);
        std::shuffle(range.begin(), range.end(), rng);
        const std::vector<index_item> before = range;
        ASSERT_TRUE(
            sort_range(t.view, range.data(), range.size(), t.index.key_offset, round % 2 == 1));
        ASSERT_EQ(difference(range, before), "") << "round " << round;
    }
}

// Groups as the ranking sorts the entries of each repeated ID: runs of equal keys, each sorted
// on its own; most of up to eight entries, some larger.
TEST_P(Repeats, GroupOrderIsPlainOrder) {
    std::mt19937 rng(7);
    for (unsigned round = 0; round < 30; ++round) {
        indexed_text t(text_maker(GetParam(), 3000 + round).text());
        std::vector<index_item> items = items_of(t.index);
        std::shuffle(items.begin(), items.end(), rng);
        std::vector<size_t> group_starts;
        for (size_t i = 0, group = 0; i < items.size(); ++group) {
            group_starts.push_back(i);
            const size_t large = rng() % 2 == 0 ? 9 + rng() % 3 : 33 + rng() % 3;
            const size_t size = rng() % 8 == 0 ? large : 1 + rng() % 8;
            for (const size_t end = std::min(items.size(), i + size); i < end; ++i)
                items[i].key = group;
        }
        group_starts.push_back(items.size());
        std::vector<index_item> plain = items;
        for (size_t g = 0; g + 1 < group_starts.size(); ++g)
            std::sort(plain.begin() + group_starts[g], plain.begin() + group_starts[g + 1],
                      reference::entry_text_less);
        ASSERT_TRUE(order_ties(t.view, items.data(), items.size(), round % 2 == 1));
        for (size_t i = 0; i < items.size(); ++i)
            ASSERT_EQ(items[i].entry, plain[i].entry) << "round " << round << ", slot " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Repeats, ::testing::ValuesIn(shapes),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

struct repeat_case {
    const char* name;
    std::string text;
};

void PrintTo(const repeat_case& c, std::ostream* os) {
    *os << c.name;
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const repeat_case cases[] = {
    {"identical_records", times(">r\nACGT\n", 3000)},
    {"identical_records_last_without_lf", times(">r\nACGT\n", 500) + ">r\nACGT"},
    {"identical_markers", times(">", 2000)},
    {"identical_records_zero_inside", times(">r\nACGT\n", 300) + "\0"s + times(">r\nACGT\n", 5)},
    {"equal_up_to_inner_marker", times(">a\nAC>GT\n>a\nAC>GA\n", 200)},
    {"inner_marker_repeats", times(">a\nA>", 300) + ">a\nA"},
    {"two_blocks_alternating", times(times(">x\nA\n", 7) + times(">x\nA\n>y\nC\n", 3), 50)},
    {"high_bytes_tabs", times(">\xff\t\x80\n\xfe>\n", 400)},
    {"record_longer_than_words",
     times(">" + std::string(100, 'q') + "\n" + std::string(70, 'A') + "\n", 300)},
};

class RepeatCases : public ::testing::TestWithParam<repeat_case> {};

TEST_P(RepeatCases, FastOrderIsPlainOrder) {
    indexed_text t(GetParam().text);
    const std::vector<index_item> collected = items_of(t.index);
    ASSERT_TRUE(sort_whole_index(t.view, &t.index));
    ASSERT_EQ(difference(items_of(t.index), collected), "");
    std::vector<index_item> range(collected.begin() + collected.size() / 3, collected.end());
    const std::vector<index_item> before = range;
    for (const bool advise_reads : {false, true}) {
        range = before;
        ASSERT_TRUE(
            sort_range(t.view, range.data(), range.size(), t.index.key_offset, advise_reads));
        ASSERT_EQ(difference(range, before), "") << "advise " << advise_reads;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, RepeatCases, ::testing::ValuesIn(cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// A block of 2 MB held several times, and groups of a record's copies as the ranking meets
// them: the later copy's text is a proper prefix of the earlier's, so each group sorts last
// copy first.
class RepeatGroups : public ::testing::TestWithParam<uint64_t> {};

TEST_P(RepeatGroups, CopiesSortLastCopyFirst) {
    const uint64_t copies = GetParam(), step = 97;
    std::mt19937 rng(11);
    std::string block;
    while (block.size() < 2'000'000)
        block += cat(">id", std::to_string(rng()), "\n", std::string(200 + rng() % 300, 'A'), "\n");
    indexed_text t(times(block, static_cast<int>(copies)));
    std::vector<index_item> groups;
    for (uint64_t i = 0; i < t.index.count / copies; i += step) {
        const uint64_t first = groups.size();
        for (uint64_t copy = 0; copy < copies; ++copy)
            groups.push_back({i, t.index.items[i].entry + copy * block.size()});
        std::shuffle(groups.begin() + static_cast<ptrdiff_t>(first), groups.end(), rng);
    }
    ASSERT_TRUE(order_ties(t.view, groups.data(), groups.size(), false));
    for (uint64_t s = 0; s < groups.size(); ++s) {
        const char* const in_first_copy = t.index.items[s / copies * step].entry;
        ASSERT_EQ(groups[s].entry, in_first_copy + (copies - 1 - s % copies) * block.size())
            << "slot " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, RepeatGroups, ::testing::Values(8, 20));

} // namespace
