#include "straight_order.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "read_advice.h"
#include "tie_marks.h"

namespace qrix {
namespace {

// Groups of at most this many entries are ordered by comparing each pair of their texts at most
// once, chained: where x's text equals y's up to the next pair at the same distance, the two
// compare as that pair does, so that records repeated at one distance are read in forward
// runs. A pair whose order follows from the pairs of an entry between the two is not compared.
// 8 entries have 28 pairs; past that all pairs grow with the square of the group, the pairs of
// neighbours only with its size.
constexpr uint64_t chained_group = 8;

// What straight comparisons of texts may still spend, and whether they ask for the texts
// ahead of reading them (for an input that is not in memory): the reads asked for so far run
// up to a_advised and b_advised, for comparisons of texts at b_advised - a_advised apart.
struct straight_compare {
    // The view's end, a zero byte. Entries lie before the view's first zero byte, so two texts
    // compared up to the later one's distance from here differ at that byte at the latest;
    // looking for it first would read the input from the last entry to there.
    const char* text_end;
    uint64_t budget; // bytes
    bool advise;
    const char* a_advised = nullptr;
    const char* b_advised = nullptr;
};

// Blocks of straight comparisons grow to this size: a comparison of a long equal stretch
// checks the budget once per megabyte rather than per block of the first few hundred bytes.
constexpr uint64_t largest_block = 1 << 20;

// Texts that have proved equal for some bytes are asked for as far again ahead, up to
// farthest_ahead, in requests of at least advised_block: a long equal stretch, as of records
// held twice, is read in large requests, while a short comparison asks for little more than
// it reads.
constexpr uint64_t advised_block = 64 << 10;
constexpr uint64_t farthest_ahead = 8 << 20;

void advise_range(const char* at, uint64_t size) {
    read_advice advice;
    advice.add(at, at + size);
}

// Asks for the texts at a and b on, which were equal for the `equal` bytes before them.
void advise_further(const char* a, const char* b, uint64_t equal, straight_compare* c) {
    if (!c->advise || equal < advised_block) return;
    if (c->a_advised == nullptr || c->a_advised < a || c->b_advised - c->a_advised != b - a) {
        c->a_advised = a;
        c->b_advised = b;
    }
    const uint64_t room = static_cast<uint64_t>(c->text_end - std::max(a, b)) + 1;
    const uint64_t reach = std::min(std::min(equal, farthest_ahead), room);
    const uint64_t asked = static_cast<uint64_t>(c->a_advised - a);
    if (reach <= asked || (reach < asked + advised_block && reach < room)) return;
    advise_range(c->a_advised, reach - asked);
    advise_range(c->b_advised, reach - asked);
    c->a_advised = a + reach;
    c->b_advised = b + reach;
}

// a[0..size) against b[0..size), whose texts are equal for the `equal` bytes before them, in
// blocks that grow, while the budget lasts; false when it ran out. *order is memcmp's.
[[nodiscard]] bool compare_blocks(const char* a, const char* b, uint64_t size, uint64_t equal,
                                  straight_compare* c, int* order) {
    for (uint64_t depth = 0, block = 256;;
         depth += block, block = std::min(2 * block, largest_block)) {
        const uint64_t step = std::min(block, size - depth);
        if (step > c->budget) return false;
        c->budget -= step;
        advise_further(a + depth, b + depth, equal + depth, c);
        *order = std::memcmp(a + depth, b + depth, step);
        if (*order != 0 || depth + step == size) return true;
    }
}

// The texts of two entries compared straight; false when the budget ran out.
[[nodiscard]] bool text_before(const char* a, const char* b, straight_compare* c, bool* before) {
    const uint64_t size = static_cast<uint64_t>(c->text_end - std::max(a, b)) + 1;
    int order = 0;
    if (!compare_blocks(a, b, size, 0, c, &order)) return false;
    *before = order < 0;
    return true;
}

// The slot after the group of tied slots that starts at i.
uint64_t tied_group_end(const index_item* items, uint64_t i) {
    while (items[i].key == ties_next)
        ++i;
    return i + 1;
}

// Two tied entries, x before y in the text, the first slot of their group, whether they are
// neighbours in the text among its entries (so that no other lies between them) and, once
// decided, whether x's text sorts first.
struct tied_pair {
    const char* x;
    const char* y;
    uint64_t group : 61;
    uint64_t neighbours : 1;
    uint64_t decided : 1;
    uint64_t x_first : 1;
};

static_assert(sizeof(tied_pair) == 24);

tied_pair pair_of(const char* a, const char* b, uint64_t group, bool neighbours) {
    tied_pair pair{std::min(a, b), std::max(a, b), 0, 0, 0, 0};
    pair.group = group;
    pair.neighbours = neighbours ? 1 : 0;
    return pair;
}

uint64_t pairs_of_group(uint64_t k) {
    return k <= chained_group ? k * (k - 1) / 2 : k - 1;
}

// Groups that the pairs of their neighbours leave unordered, as of records repeated in shuffled
// copies, are ordered by all their pairs up to this many entries, and by insertion beyond.
// Ten shuffled copies of a prot set at a hundredth under a 100 MB limit took 0.51 s with 100
// IDs where insertion beyond 8 entries took 29 s (with lone_pair_block in the same change).
constexpr uint64_t paired_group = 32;

void add_all_pairs(const index_item* items, uint64_t i, uint64_t j, tied_pair* pairs, uint64_t* p) {
    for (uint64_t a = i; a < j; ++a)
        for (uint64_t b = a + 1; b < j; ++b)
            pairs[(*p)++] = pair_of(items[a].entry, items[b].entry, i, false);
}

uint64_t pair_gap(const tied_pair& p) {
    return static_cast<uint64_t>(p.y - p.x);
}

bool chain_order(const tied_pair& a, const tied_pair& b) {
    return pair_gap(a) != pair_gap(b) ? pair_gap(a) < pair_gap(b) : a.x < b.x;
}

// The pairs of each group of tied slots [i, j) from ties_from on: pairs_in(i, j) of them, which
// add_pairs(i, j, pairs, &p) puts at pairs[p] on.
template <class Count, class Add>
owned_array<tied_pair> group_pairs(const index_item* items, uint64_t n, uint64_t ties_from,
                                   Count pairs_in, Add add_pairs, uint64_t* count) {
    *count = 0;
    for (uint64_t i = ties_from, j; i < n; i = j) {
        j = tied_group_end(items, i);
        *count += pairs_in(i, j);
    }
    owned_array<tied_pair> pairs = allocate_array<tied_pair>(*count);
    if (pairs == nullptr) return nullptr;
    uint64_t p = 0;
    for (uint64_t i = ties_from, j; i < n; i = j) {
        j = tied_group_end(items, i);
        add_pairs(i, j, pairs.get(), &p);
    }
    return pairs;
}

// Every pair of a small group, and the neighbours in the text of a larger one, whose slots are
// put into file order for them.
owned_array<tied_pair> tied_pairs(index_item* items, uint64_t n, uint64_t ties_from,
                                  uint64_t* count) {
    return group_pairs(
        items, n, ties_from, [](uint64_t i, uint64_t j) { return pairs_of_group(j - i); },
        [items](uint64_t i, uint64_t j, tied_pair* pairs, uint64_t* p) {
            if (j - i <= chained_group) {
                add_all_pairs(items, i, j, pairs, p);
                return;
            }
            std::sort(items + i, items + j,
                      [](const index_item& a, const index_item& b) { return a.entry < b.entry; });
            mark_group(items + i, j - i);
            for (uint64_t a = i; a + 1 < j; ++a)
                pairs[(*p)++] = pair_of(items[a].entry, items[a + 1].entry, i, true);
        },
        count);
}

// Every pair of each group marked mixed that has at most paired_group entries.
owned_array<tied_pair> mixed_group_pairs(const index_item* items, uint64_t n, uint64_t ties_from,
                                         uint64_t* count) {
    const auto paired = [items](uint64_t i, uint64_t j) {
        return items[j - 1].key == ends_mixed_group && j - i <= paired_group;
    };
    return group_pairs(
        items, n, ties_from,
        [paired](uint64_t i, uint64_t j) { return paired(i, j) ? (j - i) * (j - i - 1) / 2 : 0; },
        [items, paired](uint64_t i, uint64_t j, tied_pair* pairs, uint64_t* p) {
            if (paired(i, j)) add_all_pairs(items, i, j, pairs, p);
        },
        count);
}

bool chained_to_next(const tied_pair* pairs, uint64_t count, uint64_t p) {
    return p + 1 < count && pair_gap(pairs[p + 1]) == pair_gap(pairs[p]);
}

// The bytes that pair p compares: up to the next pair of its gap, or to the end of y's text.
uint64_t pair_span(const tied_pair* pairs, uint64_t count, uint64_t p, const char* text_end) {
    return static_cast<uint64_t>(chained_to_next(pairs, count, p) ? pairs[p + 1].x - pairs[p].x
                                                                  : text_end - pairs[p].y + 1);
}

// The pair of two entries of one group, among the pairs in chain order.
const tied_pair& find_pair(const tied_pair* pairs, uint64_t count, const char* a, const char* b) {
    const tied_pair wanted = pair_of(a, b, 0, false);
    const tied_pair* found = std::lower_bound(pairs, pairs + count, wanted, chain_order);
    assert(found < pairs + count && found->x == wanted.x && found->y == wanted.y);
    return *found;
}

// Whether the pairs decided so far tell the pair's order: an entry z of its group that lies
// between x and y in the text, and whose text sorts between theirs. Pairs are decided in
// growing gaps, so those with z are decided first; a record held in several copies is then
// compared only with its neighbouring copies, not with every other.
bool implied_order(const index_item* items, const tied_pair* pairs, uint64_t count,
                   const tied_pair& pair, bool* x_first) {
    if (pair.neighbours != 0) return false;
    for (uint64_t i = pair.group;; ++i) {
        const char* z = items[i].entry;
        if (pair.x < z && z < pair.y) {
            const tied_pair& xz = find_pair(pairs, count, pair.x, z);
            const tied_pair& zy = find_pair(pairs, count, z, pair.y);
            if (xz.decided && zy.decided && xz.x_first == zy.x_first) {
                *x_first = xz.x_first;
                return true;
            }
        }
        if (items[i].key != ties_next) return false;
    }
}

// A pair that no other pair continues at its distance, as of records repeated in shuffled
// copies, mostly differs within a record or two: a larger first request (it was 64 KiB, as
// advised_block) would read pages it never compares, at random.
constexpr uint64_t lone_pair_block = 4 << 10;

// Asks for the first block of what pairs [from, to) compare, in increasing order within each
// gap, so that near ranges join; pairs whose order is already implied read nothing.
void advise_pairs(const index_item* items, const tied_pair* pairs, uint64_t count, uint64_t from,
                  uint64_t to, const char* text_end) {
    read_advice xs, ys;
    for (uint64_t p = from; p < to; ++p) {
        if (p > from && pair_gap(pairs[p]) != pair_gap(pairs[p - 1])) {
            xs.flush();
            ys.flush();
        }
        bool x_first = false;
        if (implied_order(items, pairs, count, pairs[p], &x_first)) continue;
        const uint64_t first_block =
            chained_to_next(pairs, count, p) ? advised_block : lone_pair_block;
        const uint64_t reach = std::min(pair_span(pairs, count, p, text_end), first_block);
        xs.add(pairs[p].x, pairs[p].x + reach);
        ys.add(pairs[p].y, pairs[p].y + reach);
    }
}

// Pairs are asked for this many at a time, one such window ahead of their comparisons: enough
// pairs that near requests join, few enough that their pages are still cached when compared.
constexpr uint64_t pair_window = 64;

// Settles every pair. Where x's text equals y's up to the x of the next pair with the same gap,
// the two compare as that pair does: so the pairs of one gap are taken in file order, each
// compared only up to the next, and a pair found equal that far waits for the next one to
// tell. Records repeated at one distance, as in a file that holds its records twice, then
// cost one read of their stretch of the text, in forward runs, instead of one read to the end
// of the copy per pair; `items` holds the groups, whose slots stay as they are meanwhile.
[[nodiscard]] bool compare_chains(const index_item* items, tied_pair* pairs, uint64_t count,
                                  straight_compare* c) {
    std::sort(pairs, pairs + count, chain_order);
    uint64_t waiting = 0; // the first pair still waiting for a later one to tell its order
    for (uint64_t p = 0; p < count; ++p) {
        if (c->advise)
            advise_window_ahead(p, count, pair_window, [&](uint64_t from, uint64_t to) {
                advise_pairs(items, pairs, count, from, to, c->text_end);
            });
        const tied_pair& pair = pairs[p];
        bool x_first = false;
        if (!implied_order(items, pairs, count, pair, &x_first)) {
            const uint64_t equal = static_cast<uint64_t>(pair.x - pairs[waiting].x);
            int order = 0;
            if (!compare_blocks(pair.x, pair.y, pair_span(pairs, count, p, c->text_end), equal, c,
                                &order))
                return false;
            // Texts of distinct entries differ in length: an unchained pair differs by y's end.
            assert(order != 0 || chained_to_next(pairs, count, p));
            if (order == 0) continue;
            x_first = order < 0;
        }
        for (; waiting <= p; ++waiting) {
            pairs[waiting].decided = 1;
            pairs[waiting].x_first = x_first ? 1 : 0;
        }
    }
    assert(waiting == count);
    return true;
}

// Whether a's text sorts before b's, for two entries of one small group.
bool sorts_first(const tied_pair* pairs, uint64_t count, const char* a, const char* b) {
    const tied_pair& found = find_pair(pairs, count, a, b);
    assert(found.decided);
    return (a == found.x) == (found.x_first != 0);
}

// Orders a group of up to paired_group entries whose every pair is decided, and marks it again.
void order_by_pairs(index_item* group, uint64_t k, const tied_pair* pairs, uint64_t count) {
    assert(k <= paired_group);
    index_item ordered[paired_group];
    for (uint64_t i = 0; i < k; ++i) {
        uint64_t place = 0;
        for (uint64_t j = 0; j < k; ++j)
            place += j != i && sorts_first(pairs, count, group[j].entry, group[i].entry);
        ordered[place] = group[i];
    }
    std::copy(ordered, ordered + k, group);
    mark_group(group, k);
}

// A larger group, in file order, whose neighbours in the text all sort the same way round: its
// order is the file's or the reverse, as for a record held in many copies. Any other group is
// left as it is and marked mixed (false).
bool order_by_neighbours(index_item* group, uint64_t k, const tied_pair* pairs, uint64_t count) {
    const bool ascending = sorts_first(pairs, count, group[0].entry, group[1].entry);
    for (uint64_t t = 1; t + 1 < k; ++t) {
        if (sorts_first(pairs, count, group[t].entry, group[t + 1].entry) != ascending) {
            group[k - 1].key = ends_mixed_group;
            return false;
        }
    }
    if (!ascending) std::reverse(group, group + k);
    mark_group(group, k);
    return true;
}

// Sorts one large group of tied slots [i, j) by insertion; false when the budget ran out.
[[nodiscard]] bool order_by_insertion(index_item* items, uint64_t i, uint64_t j,
                                      straight_compare* c) {
    for (uint64_t k = i + 1; k < j; ++k) {
        const index_item moving = items[k];
        uint64_t t = k;
        for (bool before = true; t > i; --t) {
            if (!text_before(moving.entry, items[t - 1].entry, c, &before)) {
                items[t] = moving;
                return false;
            }
            if (!before) break;
            items[t] = items[t - 1];
        }
        items[t] = moving;
    }
    return true;
}

// The groups marked mixed: all their pairs, chained, for those of up to paired_group entries,
// which follows the runs of records that shuffled copies share; insertion for larger ones.
[[nodiscard]] bool order_mixed_groups(index_item* items, uint64_t n, uint64_t ties_from,
                                      straight_compare* c) {
    uint64_t count = 0;
    const owned_array<tied_pair> pairs = mixed_group_pairs(items, n, ties_from, &count);
    if (pairs == nullptr || !compare_chains(items, pairs.get(), count, c)) return false;
    for (uint64_t i = ties_from, j; i < n; i = j) {
        j = tied_group_end(items, i);
        if (items[j - 1].key != ends_mixed_group) continue;
        if (j - i <= paired_group) {
            order_by_pairs(items + i, j - i, pairs.get(), count);
        } else if (!order_by_insertion(items, i, j, c)) {
            return false;
        }
    }
    return true;
}

} // namespace

// A range sorted on its own meets few ties as a rule, and the texts of those are cheaper to
// compare straight than the whole view is to order, up to about twice the size of the view.
// The groups of tied slots from ties_from on are ordered; false when the budget ran out or
// memory did.
[[nodiscard]] bool settle_ties_straight(text_view input, index_item* items, uint64_t n,
                                        uint64_t ties_from, const tie_order& ties) {
    straight_compare c{input.data + input.size, ties.budget, ties.advise_reads};
    uint64_t count = 0;
    const owned_array<tied_pair> pairs = tied_pairs(items, n, ties_from, &count);
    if (pairs == nullptr || !compare_chains(items, pairs.get(), count, &c)) return false;
    bool mixed = false;
    for (uint64_t i = ties_from, j; i < n; i = j) {
        j = tied_group_end(items, i);
        if (j - i <= chained_group) {
            order_by_pairs(items + i, j - i, pairs.get(), count);
        } else if (!order_by_neighbours(items + i, j - i, pairs.get(), count)) {
            mixed = true;
        }
    }
    return !mixed || order_mixed_groups(items, n, ties_from, &c);
}

bool sort_groups(text_view input, index_item* items, uint64_t n, const tie_order& ties) {
    if (n == 0) return true;
    for (uint64_t i = 0; i < n; ++i)
        items[i].key = i + 1 < n && items[i + 1].key == items[i].key ? ties_next : ends_group;
    return settle_ties_straight(input, items, n, 0, ties);
}
} // namespace qrix
