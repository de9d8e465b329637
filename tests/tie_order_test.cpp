// The order of ties against the plain order (each group sorted by the string comparison of its
// entries' texts), on texts whose entries agree far past their own pieces: identical records,
// periodic texts, markers inside lines, empty pieces, a text cut short by a zero byte, records
// held in copies one after another or shuffled, huge equal pieces. Groups come whole (every
// entry in one), by ID as the lookups make them, and at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "indexed_text.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "run_program.h"
#include "text_view.h"
#include "tie_order.h"

using namespace qrix;

namespace {

using namespace std::string_literals; // texts hold zero bytes

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Records whose IDs and sequences come from a few letters, so that many are equal.
std::vector<std::string> few_letter_records(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> records;
    for (int r = 0; r < count; ++r)
        records.push_back(cat(">", std::string(1 + rng() % 2, "ab"[rng() % 2]), "\n",
                              std::string(rng() % 3, "AC"[rng() % 2]), "\n"));
    return records;
}

std::string joined(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& r : records)
        out += r;
    return out;
}

std::string shuffled_copies(int records, int copies, unsigned seed) {
    std::vector<std::string> block = few_letter_records(records, seed);
    std::mt19937 rng(seed);
    std::string out;
    for (int c = 0; c < copies; ++c) {
        std::shuffle(block.begin(), block.end(), rng);
        out += joined(block);
    }
    return out;
}

// Bytes drawn from markers, LFs, TABs and two letters.
std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    for (size_t i = 0; i < size; ++i)
        out += ">>\n\tab"[rng() % 6];
    return out;
}

struct tie_case {
    const char* name;
    std::string text;
};

void PrintTo(const tie_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string huge(300'000, 'A');

const tie_case cases[] = {
    {"identical_records", times(">r\nACGT\n", 2000)},
    {"identical_records_last_without_lf", times(">r\nAC\n", 700) + ">r\nAC"},
    {"zero_byte_inside", times(">r\nAC\n", 400) + "\0"s + times(">r\nAC\n", 5)},
    {"empty_pieces", times(">", 1500)},
    {"empty_pieces_between_lines", times(">\n>\n>", 400)},
    {"periodic", times(">a\n>b\n", 800)},
    {"periodic_with_a_defect", times(">a\n>b\n", 400) + ">a\n" + times(">a\n>b\n", 400)},
    {"markers_inside_lines", times(">id\nAC>GT\n>id\nAC>GA\n", 300)},
    {"held_five_times", times(joined(few_letter_records(150, 1)), 5)},
    {"shuffled_copies", shuffled_copies(120, 10, 2)},
    {"huge_equal_pieces", cat(times(cat(">h\n", huge, "\n"), 3), ">h\n", huge, "C\n",
                              times(cat(">h\n", huge, "\n"), 2))},
    {"random_bytes", random_bytes(20'000, 3)},
    // Three records whose texts agree on their first 256 bytes, a block of the straight
    // comparisons, and are ordered by the 257th, not in file order.
    {"equal_for_one_block",
     cat(">r\n", std::string(252, 'A'), "\n>y\nAAAA\n>r\n", std::string(252, 'A'),
         "\n>x\nBBBB\n>r\n", std::string(252, 'A'), "\n>z\nAAAA\n")},
};

// The bytes of an entry's text up to the end of its ID (a TAB, an LF or the end of the text).
std::string id_of(const char* entry) {
    return std::string(entry, std::strcspn(entry, "\t\n"));
}

// The entries cut into groups: 0 all in one, 1 by ID, 2 at random (mostly small groups, some
// large). Each group's entries are given at random, keyed by their group.
std::vector<index_item> grouped(const reference::record_index& index, int how, std::mt19937* rng) {
    std::vector<index_item> items(index.items.get(), index.items.get() + index.count);
    std::shuffle(items.begin(), items.end(), *rng);
    if (how == 1) {
        std::stable_sort(items.begin(), items.end(), [](const index_item& a, const index_item& b) {
            return id_of(a.entry) < id_of(b.entry);
        });
        for (size_t i = 0, group = 0; i < items.size(); ++i) {
            group += i > 0 && id_of(items[i].entry) != id_of(items[i - 1].entry);
            items[i].key = group;
        }
        return items;
    }
    for (size_t i = 0, group = 0; i < items.size(); ++group) {
        const size_t size = how == 0 ? items.size() : (*rng)() % 8 == 0 ? 40 : 1 + (*rng)() % 6;
        for (const size_t end = std::min(items.size(), i + size); i < end; ++i)
            items[i].key = group;
    }
    return items;
}

// Each group of items sorted by the string comparison of its entries' texts.
std::vector<index_item> plain_order(std::vector<index_item> items) {
    for (size_t i = 0, j; i < items.size(); i = j) {
        for (j = i + 1; j < items.size() && items[j].key == items[i].key;)
            ++j;
        std::sort(items.begin() + static_cast<ptrdiff_t>(i),
                  items.begin() + static_cast<ptrdiff_t>(j), reference::entry_text_less);
    }
    return items;
}

class TieOrder : public ::testing::TestWithParam<tie_case> {};

TEST_P(TieOrder, GroupsComeOutInThePlainOrder) {
    const indexed_text t(GetParam().text);
    std::mt19937 rng(17);
    for (int round = 0; round < 12; ++round) {
        const int how = round % 3;
        std::vector<index_item> items = grouped(t.index, how, &rng);
        const std::vector<index_item> plain = plain_order(items);
        ASSERT_TRUE(order_ties(t.view, items.data(), items.size(), round % 2 == 1));
        for (size_t i = 0; i < items.size(); ++i)
            ASSERT_EQ(items[i].entry - t.view.data, plain[i].entry - t.view.data)
                << "round " << round << " (groups " << how << "), slot " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, TieOrder, ::testing::ValuesIn(cases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// Pairs of identical records at distinct distances: compared straight, each pair would read
// the text to its end, which the straight comparisons may not spend for all; the pairs left
// are ordered by their ranks, later copy first as well.
TEST(TieOrderLimits, PairsPastTheStraightBudgetSortLaterFirst) {
    const indexed_text t(times(">r\nA\n", 400'000));
    std::vector<index_item> items;
    constexpr uint64_t pairs = 40;
    for (uint64_t i = 0; i < pairs; ++i) {
        items.push_back({i, t.index.items[i].entry});
        items.push_back({i, t.index.items[pairs + 2 * i].entry});
    }
    ASSERT_TRUE(order_ties(t.view, items.data(), items.size(), false));
    for (uint64_t i = 0; i < pairs; ++i) {
        ASSERT_EQ(items[2 * i].entry, t.index.items[pairs + 2 * i].entry) << "pair " << i;
        ASSERT_EQ(items[2 * i + 1].entry, t.index.items[i].entry) << "pair " << i;
    }
}

// A million identical records in one group, and the same records split at a record that
// differs, with every entry in one group: the neighbours do not all sort one way round, so the
// equal pieces go to the ranks. Neither shape may take time that grows with the square.
TEST(TieOrderLimits, MillionsOfEqualPiecesInOneGroup) {
    for (const bool split : {false, true}) {
        const std::string half = times(">r\nACGT\n", 500'000);
        const indexed_text t(split ? cat(half, ">r\nACGA\n", half) : cat(half, half));
        std::vector<index_item> items(t.index.items.get(), t.index.items.get() + t.index.count);
        for (index_item& item : items)
            item.key = 0;
        ASSERT_TRUE(order_ties(t.view, items.data(), items.size(), false));
        const uint64_t n = t.index.count;
        if (!split) {
            // Each text is a proper prefix of the one before it.
            for (uint64_t s = 0; s < n; ++s)
                ASSERT_EQ(items[s].entry, t.index.items[n - 1 - s].entry) << "slot " << s;
            continue;
        }
        // The record that differs sorts first ("A" before "T"). Of the others, one with k
        // records after it up to the differing one sorts after the one that ends the text k
        // records on (whose zero byte meets a marker) and before the one that ends it k + 1
        // records on (whose "T" meets the "A").
        ASSERT_EQ(items[0].entry, t.index.items[500'000].entry);
        for (uint64_t k = 1; k <= 500'000; ++k) {
            ASSERT_EQ(items[2 * k - 1].entry, t.index.items[n - k].entry) << "k " << k;
            ASSERT_EQ(items[2 * k].entry, t.index.items[500'000 - k].entry) << "k " << k;
        }
    }
}

} // namespace
