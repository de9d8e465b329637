#include "tie_order.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <string_view>

#include "owned_array.h"
#include "radix_sort.h"
#include "read_advice.h"
#include "scan_text.h"
#include "text_key.h"
#include "word_bytes.h"

namespace qrix {
namespace {

// The order is found in steps, each for what the one before leaves. The neighbours of each
// group in the text are compared straight, the pairs of one distance in one forward run: a
// group whose neighbours all sort one way round is ordered (any group of two; a record held
// in copies one after another, whose later copy sorts first). The other groups are sorted by
// their pieces, which settles ties that end within a record, and runs of equal pieces by the
// texts after them, compared straight over a few KiB (ties that end a record or two on, as of
// records held in shuffled copies), then, for runs of up to 32, by all their pairs, chained as
// the neighbours are (copies that share long stretches). The runs left are ordered by the
// ranks of the pieces that follow, by prefix doubling over the entries from the first of them
// to the end of the text. A stream's entries are ordered by their stored records, and the few
// that those leave tied by the same steps over the text kept after them.

// A group of items[first..first + count), or a run of equal pieces within one.
struct group_span {
    uint64_t first;
    uint64_t count;
    // What the neighbours tell: ascending (file order), descending, or unsettled.
    uint8_t state;
    // How many bytes of a run's texts are known to be equal.
    uint64_t shift;
};

constexpr uint8_t not_seen = 0, ascending = 1, descending = 2, unsettled = 3;

struct key_field {
    uint64_t operator()(const index_item& item) const { return item.key; }
};

struct entry_address {
    uint64_t operator()(const index_item& item) const {
        return reinterpret_cast<uintptr_t>(item.entry);
    }
};

bool before_in_text(const index_item& a, const index_item& b) {
    return a.entry < b.entry;
}

// The runs of equal keys of items[0..n) that hold more than one entry.
owned_array<group_span> tied_groups(const index_item* items, uint64_t n, uint64_t* count) {
    const auto visit = [&](auto note_group) {
        uint64_t groups = 0;
        for (uint64_t i = 0, j; i < n; i = j) {
            for (j = i + 1; j < n && items[j].key == items[i].key;)
                ++j;
            if (j - i > 1) note_group(groups++, i, j - i);
        }
        return groups;
    };
    *count = visit([](uint64_t, uint64_t, uint64_t) {});
    owned_array<group_span> groups = allocate_array<group_span>(*count);
    if (groups != nullptr)
        visit([&](uint64_t g, uint64_t first, uint64_t k) { groups[g] = {first, k, not_seen, 0}; });
    return groups;
}

// ---------------------------------------------------------------------------------------------
// Neighbours compared straight.

// Blocks of straight comparisons grow to this size: a comparison of a long equal stretch
// checks the budget once per megabyte rather than per block of the first few hundred bytes.
constexpr uint64_t largest_block = 1 << 20;

// Texts that have proved equal for some bytes are asked for as far again ahead, up to
// farthest_ahead, in requests of at least advised_block: a long equal stretch, as of records
// held twice, is read in large requests, while a short comparison asks for little more than
// it reads. A pair that no other continues at its distance mostly differs within a record or
// two, and asks for lone_pair_block first.
constexpr uint64_t advised_block = 64 << 10;
constexpr uint64_t farthest_ahead = 8 << 20;
constexpr uint64_t lone_pair_block = 4 << 10;

// What straight comparisons may still spend (about twice the text: past it, ranks cost less),
// and whether they ask for the texts ahead: the reads asked for so far run up to a_advised and
// b_advised, for comparisons of texts at b_advised - a_advised apart.
struct straight_compare {
    // The view's end, a zero byte. Entries lie before the view's first zero byte, so two texts
    // compared up to the later one's distance from here differ at that byte at the latest.
    const char* text_end;
    uint64_t budget; // bytes
    bool advise;
    const char* a_advised = nullptr;
    const char* b_advised = nullptr;
};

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

// Two neighbours in the text of one group, x before y, and once decided whether x's text
// sorts first.
struct tied_pair {
    const char* x;
    const char* y;
    uint64_t group : 62;
    uint64_t decided : 1;
    uint64_t x_first : 1;
};

static_assert(sizeof(tied_pair) == 24);

uint64_t pair_gap(const tied_pair& p) {
    return static_cast<uint64_t>(p.y - p.x);
}

bool chain_order(const tied_pair& a, const tied_pair& b) {
    return pair_gap(a) != pair_gap(b) ? pair_gap(a) < pair_gap(b) : a.x < b.x;
}

bool chained_to_next(const tied_pair* pairs, uint64_t count, uint64_t p) {
    return p + 1 < count && pair_gap(pairs[p + 1]) == pair_gap(pairs[p]);
}

// The bytes that pair p compares: up to the next pair of its gap, or to the end of y's text.
uint64_t pair_span(const tied_pair* pairs, uint64_t count, uint64_t p, const char* text_end) {
    return static_cast<uint64_t>(chained_to_next(pairs, count, p) ? pairs[p + 1].x - pairs[p].x
                                                                  : text_end - pairs[p].y + 1);
}

// Every group put into file order, and the pairs of its neighbours.
owned_array<tied_pair> neighbour_pairs(index_item* items, const group_span* groups,
                                       uint64_t group_count, uint64_t* count) {
    *count = 0;
    for (uint64_t g = 0; g < group_count; ++g)
        *count += groups[g].count - 1;
    owned_array<tied_pair> pairs = allocate_array<tied_pair>(*count);
    if (pairs == nullptr) return nullptr;
    uint64_t p = 0;
    for (uint64_t g = 0; g < group_count; ++g) {
        index_item* const group = items + groups[g].first;
        const uint64_t k = groups[g].count;
        if (!std::is_sorted(group, group + k, before_in_text))
            std::sort(group, group + k, before_in_text);
        for (uint64_t a = 0; a + 1 < k; ++a)
            pairs[p++] = {group[a].entry, group[a + 1].entry, g, 0, 0};
    }
    return pairs;
}

// Asks for the first block of what pairs [from, to) compare, in increasing order within each
// gap, so that near ranges join.
void advise_pairs(const tied_pair* pairs, uint64_t count, uint64_t from, uint64_t to,
                  const char* text_end) {
    read_advice xs, ys;
    for (uint64_t p = from; p < to; ++p) {
        if (p > from && pair_gap(pairs[p]) != pair_gap(pairs[p - 1])) {
            xs.flush();
            ys.flush();
        }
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

// Decides the pairs while the budget lasts. Where x's text equals y's up to the x of the next
// pair with the same gap, the two compare as that pair does: so the pairs of one gap are taken
// in file order, each compared only up to the next, and a pair found equal that far waits for
// the next one to tell. Records repeated at one distance then cost one read of their stretch
// of the text, in forward runs, instead of one read to the end of the copy per pair.
void compare_chains(tied_pair* pairs, uint64_t count, straight_compare* c) {
    if (!std::is_sorted(pairs, pairs + count, chain_order))
        std::sort(pairs, pairs + count, chain_order);
    uint64_t waiting = 0; // the first pair still waiting for a later one to tell its order
    for (uint64_t p = 0; p < count; ++p) {
        if (c->advise)
            advise_window_ahead(p, count, pair_window, [&](uint64_t from, uint64_t to) {
                advise_pairs(pairs, count, from, to, c->text_end);
            });
        const uint64_t equal = static_cast<uint64_t>(pairs[p].x - pairs[waiting].x);
        int order = 0;
        if (!compare_blocks(pairs[p].x, pairs[p].y, pair_span(pairs, count, p, c->text_end), equal,
                            c, &order))
            return; // the pairs left undecided leave their groups to the later steps
        // Texts of distinct entries differ in length: an unchained pair differs by y's end.
        assert(order != 0 || chained_to_next(pairs, count, p));
        if (order == 0) continue;
        for (; waiting <= p; ++waiting) {
            pairs[waiting].decided = 1;
            pairs[waiting].x_first = order < 0 ? 1 : 0;
        }
    }
}

// Runs of equal pieces that outlast the first blocks of their straight comparisons, of up to
// this many entries, as the copies of a record in shuffled copies of a file that share long
// stretches, are ordered by all their pairs, chained as the neighbours are: the shared
// stretches are then compared once per distance, not once per run, and read forward.
constexpr uint64_t paired_group = 32;

bool paired(const group_span& group) {
    return group.state == unsettled && group.count <= paired_group;
}

// Every pair of each group that `paired` takes, put into file order, a group's pairs in the
// order of their slots.
owned_array<tied_pair> every_pair(index_item* items, const group_span* groups, uint64_t group_count,
                                  uint64_t* count) {
    *count = 0;
    for (uint64_t g = 0; g < group_count; ++g)
        if (paired(groups[g])) *count += groups[g].count * (groups[g].count - 1) / 2;
    owned_array<tied_pair> pairs = allocate_array<tied_pair>(*count);
    if (pairs == nullptr) return nullptr;
    uint64_t p = 0;
    for (uint64_t g = 0; g < group_count; ++g) {
        if (!paired(groups[g])) continue;
        index_item* const group = items + groups[g].first;
        std::sort(group, group + groups[g].count, before_in_text);
        for (uint64_t a = 0; a < groups[g].count; ++a)
            for (uint64_t b = a + 1; b < groups[g].count; ++b)
                pairs[p++] = {group[a].entry, group[b].entry, g, 0, 0};
    }
    return pairs;
}

bool slot_order(const tied_pair& a, const tied_pair& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

// Orders a group whose pairs, pairs[0..) in the order of their slots, are all decided: each
// entry's place is how many of the others sort first.
void order_by_pairs(index_item* group, uint64_t k, const tied_pair* pairs) {
    uint64_t place[paired_group] = {};
    for (uint64_t a = 0, p = 0; a < k; ++a)
        for (uint64_t b = a + 1; b < k; ++b, ++p)
            ++place[pairs[p].x_first != 0 ? b : a];
    index_item ordered[paired_group];
    for (uint64_t i = 0; i < k; ++i)
        ordered[place[i]] = group[i];
    std::copy(ordered, ordered + k, group);
}

// Orders the runs that `paired` takes by all their pairs, while the budget of c lasts, and
// marks them ordered.
[[nodiscard]] bool order_by_all_pairs(index_item* items, group_span* groups, uint64_t group_count,
                                      straight_compare* c) {
    uint64_t count = 0;
    owned_array<tied_pair> pairs = every_pair(items, groups, group_count, &count);
    if (pairs == nullptr) return false;
    compare_chains(pairs.get(), count, c);
    std::sort(pairs.get(), pairs.get() + count, slot_order);
    for (uint64_t p = 0; p < count;) {
        group_span& group = groups[pairs[p].group];
        const uint64_t n = group.count * (group.count - 1) / 2;
        if (std::all_of(pairs.get() + p, pairs.get() + p + n,
                        [](const tied_pair& pair) { return pair.decided != 0; })) {
            order_by_pairs(items + group.first, group.count, pairs.get() + p);
            group.state = ascending;
        }
        p += n;
    }
    return true;
}

// Orders the groups whose neighbours all sort one way round and marks the others unsettled.
[[nodiscard]] bool order_by_neighbours(index_item* items, group_span* groups, uint64_t group_count,
                                       straight_compare* c) {
    uint64_t count = 0;
    owned_array<tied_pair> pairs = neighbour_pairs(items, groups, group_count, &count);
    if (pairs == nullptr) return false;
    compare_chains(pairs.get(), count, c);
    for (uint64_t p = 0; p < count; ++p) {
        const tied_pair& pair = pairs[p];
        const uint8_t told = pair.decided == 0 ? unsettled : pair.x_first ? ascending : descending;
        uint8_t& state = groups[pair.group].state;
        state = state == not_seen || state == told ? told : unsettled;
    }
    for (uint64_t g = 0; g < group_count; ++g)
        if (groups[g].state == descending)
            std::reverse(items + groups[g].first, items + groups[g].first + groups[g].count);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pieces compared straight.

// Where the piece sort is done with an item, its key tells whether the item's piece equals the
// next slot's.
constexpr uint64_t ties_next = 1;
constexpr uint64_t ends_group = 0;

void mark_group(index_item* items, uint64_t n) {
    for (uint64_t i = 0; i + 1 < n; ++i)
        items[i].key = ties_next;
    items[n - 1].key = ends_group;
}

// The sweeps ask for an item's text or rank this many items before they reach it: far enough
// that a miss to memory is over when they do, near enough that the lines are still cached.
constexpr uint64_t ahead = 16;

constexpr uint64_t all_markers = repeat_byte(static_cast<unsigned char>('>'));

bool holds_marker(uint64_t key) {
    return zero_bytes(key ^ all_markers) != 0;
}

// Keeps the bytes up to and including the first marker, which ends the piece.
uint64_t clear_after_marker(uint64_t key) {
    const uint64_t markers = zero_bytes(key ^ all_markers);
    if (markers == 0) return key;
    const int kept_bits = __builtin_clzll(markers) + 8;
    return kept_bits == 64 ? key : key & (~0ULL << (64 - kept_bits));
}

uint64_t piece_key(const char* at, const char* end) {
    return clear_after_marker(text_key(at, end));
}

// The end of the run of equal keys from `from` on.
uint64_t run_end(const index_item* items, uint64_t from, uint64_t n) {
    uint64_t j = from + 1;
    while (j < n && items[j].key == items[from].key)
        ++j;
    return j;
}

struct piece_sort {
    const char* end;
    uint64_t* scratch;
    bool ties; // some entries have equal pieces
};

// A few items are sorted by comparing their pieces whole: no round of keys per 8 bytes. The
// copies of a record held ten times, equal for hundreds of bytes, are such a few.
constexpr uint64_t compared_run = 32;

// The rest of an item's piece from `depth` on, through the marker or zero byte that ends it.
struct piece_tail {
    index_item item;
    const char* from;
    uint64_t size;
};

// Compares as the texts do: the shorter tail's last byte, a marker or the end of its text, is
// compared too. Equal tails end in the same marker at the same place: the pieces tie.
int compare_tails(const piece_tail& a, const piece_tail& b) {
    return std::memcmp(a.from, b.from, std::min(a.size, b.size));
}

// The bytes of a tail that are asked for at once, before any is read: the tails lie far apart
// in the text, and read one after another each would wait for memory on its own.
constexpr uint64_t tail_prefetch = 512;

void sort_few(index_item* items, uint64_t n, uint64_t depth, piece_sort* s) {
    piece_tail tails[compared_run];
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t at = 0; at < tail_prefetch; at += 64)
            __builtin_prefetch(items[i].entry + depth + at);
    for (uint64_t i = 0; i < n; ++i) {
        const char* from = items[i].entry + depth;
        const char* stop = find_byte_or_zero(from, s->end, '>');
        tails[i] = {items[i], from, static_cast<uint64_t>(stop - from) + 1};
    }
    insertion_sort(
        tails, n, [](const piece_tail& t) -> const piece_tail& { return t; },
        [](const piece_tail& a, const piece_tail& b) { return compare_tails(a, b) < 0; });
    for (uint64_t i = 0; i < n; ++i) {
        const bool tie = i + 1 < n && compare_tails(tails[i], tails[i + 1]) == 0;
        // Texts of distinct entries differ in length, so a tie ends in a marker.
        assert(!tie || tails[i].from[tails[i].size - 1] == '>');
        s->ties = s->ties || tie;
        items[i] = {tie ? ties_next : ends_group, tails[i].item.entry};
    }
}

// Orders a run whose texts agree on their first `depth` bytes by the bytes that follow, up to
// each piece's end, and marks every item. The largest run left over is taken on by the loop,
// the others by recursion, so the recursion stays shallow however deep texts agree.
void refine_run(index_item* items, uint64_t n, uint64_t depth, piece_sort* s) {
    for (;;) {
        if (n <= compared_run) return sort_few(items, n, depth, s);
        for (uint64_t i = 0; i < n; ++i) {
            if (i + ahead < n) __builtin_prefetch(items[i + ahead].entry + depth);
            items[i].key = piece_key(items[i].entry + depth, s->end);
        }
        radix_sort_in_place(items, n, 0, s->scratch, key_field{});
        index_item* largest = nullptr;
        uint64_t largest_n = 0;
        for (uint64_t i = 0, j; i < n; i = j) {
            j = run_end(items, i, n);
            if (j - i == 1 || holds_marker(items[i].key)) {
                s->ties = s->ties || j - i > 1;
                mark_group(items + i, j - i);
                continue;
            }
            // Texts of distinct entries differ in length, so equal keys hold no end of text.
            assert(zero_bytes(items[i].key) == 0);
            if (j - i <= largest_n) {
                refine_run(items + i, j - i, depth + 8, s);
                continue;
            }
            if (largest != nullptr) refine_run(largest, largest_n, depth + 8, s);
            largest = items + i;
            largest_n = j - i;
        }
        if (largest == nullptr) return;
        items = largest;
        n = largest_n;
        depth += 8;
    }
}

// The runs of equal pieces within the unsettled groups, each sorted by its pieces.
owned_array<group_span> equal_pieces(text_view input, const index_item* items,
                                     const group_span* groups, uint64_t group_count,
                                     uint64_t* count) {
    const char* const end = input.data + input.size;
    const auto visit = [&](auto note_group) {
        uint64_t runs = 0;
        for (uint64_t g = 0; g < group_count; ++g) {
            if (groups[g].state != unsettled) continue;
            const uint64_t stop = groups[g].first + groups[g].count;
            for (uint64_t i = groups[g].first, j; i < stop; i = j) {
                for (j = i; items[j].key == ties_next;)
                    ++j;
                if (++j - i > 1) note_group(runs++, i, j - i);
            }
        }
        return runs;
    };
    *count = visit([](uint64_t, uint64_t, uint64_t) {});
    owned_array<group_span> runs = allocate_array<group_span>(*count);
    // The texts of a run agree on their piece and its marker.
    const auto piece_size = [&](const char* entry) {
        return static_cast<uint64_t>(find_byte_or_zero(entry, end, '>') - entry) + 1;
    };
    if (runs != nullptr)
        visit([&](uint64_t r, uint64_t first, uint64_t k) {
            runs[r] = {first, k, unsettled, piece_size(items[first].entry)};
        });
    return runs;
}

// For an input not in memory: the spans that a sweep takes on at random are asked for a window
// of this many ahead, the first `reach` bytes after each entry's known part, so that their
// reads are in flight together instead of one fault after another.
constexpr uint64_t span_window = 64;

void advise_spans(const index_item* items, const group_span* spans, uint64_t from, uint64_t to,
                  uint64_t reach) {
    for (uint64_t r = from; r < to; ++r) {
        if (spans[r].state != unsettled) continue;
        for (uint64_t i = spans[r].first; i < spans[r].first + spans[r].count; ++i)
            advise_range(items[i].entry + spans[r].shift, reach);
    }
}

[[nodiscard]] bool order_by_pieces(text_view input, index_item* items, const group_span* groups,
                                   uint64_t group_count, bool advise_reads) {
    uint64_t largest = 0;
    for (uint64_t g = 0; g < group_count; ++g)
        if (groups[g].state == unsettled) largest = std::max(largest, groups[g].count);
    if (largest == 0) return true;
    owned_array<uint64_t> scratch = radix_scratch(largest);
    if (scratch == nullptr) return false;
    piece_sort s{input.data + input.size, scratch.get(), false};
    for (uint64_t g = 0; g < group_count; ++g) {
        if (advise_reads)
            advise_window_ahead(g, group_count, span_window, [&](uint64_t from, uint64_t to) {
                advise_spans(items, groups, from, to, lone_pair_block);
            });
        if (groups[g].state == unsettled)
            refine_run(items + groups[g].first, groups[g].count, 0, &s);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Runs of equal pieces compared straight.

// Blocks of a run's texts compared at once: 256 bytes in the first round, twice as many in
// each round after, up to 4 KiB, a few records on; runs that agree further are left to their
// pairs.
constexpr uint64_t first_block = 256;
constexpr uint64_t last_block = 4 << 10;

// Sorts a run, whose texts agree on their first run.shift bytes, by the `block` bytes after
// those (fewer where a text ends sooner, whose zero byte then parts it from the others); the
// runs of equal blocks go to next[*made..). *spent counts the bytes of the texts that the
// blocks cover: the sort's comparisons mostly end within a few of them.
void split_run(index_item* items, const group_span& run, uint64_t block, const char* end,
               group_span* next, uint64_t* made, uint64_t* spent) {
    index_item* const group = items + run.first;
    const uint64_t k = run.count, at = run.shift;
    for (uint64_t i = 0; i < k; ++i)
        block = std::min(block, static_cast<uint64_t>(end - group[i].entry) - at + 1);
    const auto order = [&](const index_item& a, const index_item& b) {
        return std::memcmp(a.entry + at, b.entry + at, block);
    };
    uint64_t equal = 1;
    while (equal < k && order(group[0], group[equal]) == 0)
        ++equal;
    *spent += equal * block;
    if (equal == k) { // as over a stretch that copies share: no sort
        next[(*made)++] = {run.first, k, unsettled, at + block};
        return;
    }
    std::sort(group, group + k,
              [&](const index_item& a, const index_item& b) { return order(a, b) < 0; });
    *spent += k * block;
    for (uint64_t i = 0, j; i < k; i = j) {
        for (j = i + 1; j < k && order(group[i], group[j]) == 0;)
            ++j;
        if (j - i > 1) next[(*made)++] = {run.first + i, j - i, unsettled, at + block};
    }
}

// Orders the runs of equal pieces by comparing their texts straight, in blocks that grow up
// to last_block, while the bytes compared stay within the text and a mebibyte: ties that end
// a record or a few on, as of records held in independently shuffled copies, end there.
// *runs and *count are then the runs left. False when memory runs out.
[[nodiscard]] bool compare_runs(text_view input, index_item* items, owned_array<group_span>* runs,
                                uint64_t* count, bool advise_reads) {
    uint64_t tied = 0;
    for (uint64_t r = 0; r < *count; ++r)
        tied += (*runs)[r].count;
    // Every run holds two entries at least.
    owned_array<group_span> now = allocate_array<group_span>(tied / 2);
    owned_array<group_span> next = allocate_array<group_span>(tied / 2);
    if (now == nullptr || next == nullptr) return false;
    std::copy(runs->get(), runs->get() + *count, now.get());
    const char* const end = input.data + input.size;
    uint64_t spent = 0;
    for (uint64_t block = first_block;
         *count > 0 && block <= last_block && spent <= input.size + (1 << 20); block *= 2) {
        uint64_t made = 0;
        for (uint64_t r = 0; r < *count; ++r) {
            if (advise_reads)
                advise_window_ahead(r, *count, span_window, [&](uint64_t from, uint64_t to) {
                    advise_spans(items, now.get(), from, to, block);
                });
            split_run(items, now[r], block, end, next.get(), &made, &spent);
        }
        std::swap(now, next);
        *count = made;
    }
    *runs = std::move(now);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Ranks of the pieces that follow, by prefix doubling.

// While ties are settled, an item's key holds the file index of its entry (the entry's place
// among all entries in file order), and rank[f] twice the last slot of the group that holds
// entry f, plus one where the entry is alone in its group: ranks compare as the groups do.
// The key's top bits mark the last slot of a group and, on it, the parity of the round that
// last took the group on.
constexpr uint64_t round_mark = 1ULL << 63;
constexpr uint64_t group_end = 1ULL << 62;
constexpr uint64_t file_index_bits = group_end - 1;
constexpr uint64_t alone = 1;

uint64_t slot_of_rank(uint64_t rank) {
    return rank >> 1;
}

// Where among n entries spread over a text of text_size bytes the entry at `offset` lies.
uint64_t guess_place(uint64_t n, uint64_t offset, uint64_t text_size) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(offset) * n / (text_size + 1));
}

// The place of `offset` among the sorted offsets[0..n): entries lie spread over the text, so
// a guess from the offset's share of the text starts a gallop that ends close by.
uint64_t find_offset(const uint64_t* offsets, uint64_t n, uint64_t offset, uint64_t text_size) {
    const uint64_t guess = guess_place(n, offset, text_size);
    uint64_t low = guess, high = guess + 1; // offsets[low] <= offset < offsets[high], once found
    for (uint64_t step = 1; low > 0 && offsets[low] > offset; step *= 2)
        low = low > step ? low - step : 0;
    for (uint64_t step = 1; high < n && offsets[high] <= offset; step *= 2)
        high = std::min(n, high + step);
    const uint64_t* found = std::upper_bound(offsets + low, offsets + high, offset) - 1;
    assert(*found == offset);
    return static_cast<uint64_t>(found - offsets);
}

// Gives every entry of group[0..m), whose group ends have been marked, the rank of its group
// (see above); returns how many entries are alone in theirs.
uint64_t rank_groups(const index_item* group, uint64_t m, uint64_t first_slot, uint64_t* rank) {
    uint64_t lone_entries = 0;
    for (uint64_t t = m, last = 0; t-- > 0;) {
        const bool ends = (group[t].key & group_end) != 0;
        if (ends) last = first_slot + t;
        // The slot before the first one ends a group, or there is none.
        const bool lone = ends && (t == 0 || (group[t - 1].key & group_end) != 0);
        lone_entries += lone ? 1 : 0;
        rank[group[t].key & file_index_bits] = 2 * last + (lone ? alone : 0);
    }
    return lone_entries;
}

// Puts the file index of every slot's entry into its key and ranks each group of entries whose
// pieces are equal; the last slot of each group is marked for the first round. `rank` holds
// the entries' offsets in file order on entry. Returns how many entries share their group.
uint64_t rank_piece_groups(text_view input, index_item* items, uint64_t n, uint64_t* rank) {
    for (uint64_t s = 0; s < n; ++s) {
        if (s + ahead < n) {
            const uint64_t later = static_cast<uint64_t>(items[s + ahead].entry - input.data);
            __builtin_prefetch(rank + guess_place(n, later, input.size));
        }
        const bool tie = items[s].key == ties_next;
        const uint64_t offset = static_cast<uint64_t>(items[s].entry - input.data);
        items[s].key =
            find_offset(rank, n, offset, input.size) | (tie ? 0 : group_end | round_mark);
    }
    return n - rank_groups(items, n, 0, rank);
}

struct group_split {
    uint64_t parts;
    uint64_t lone_entries;
    uint64_t lowest_entry; // file index
};

// Sorts one group, whose entries agree on their first h pieces, by the ranks of the entries
// h pieces on, and ranks and marks the groups it splits into with `round`. Ranks of other
// groups may already be finer than at the round's start; that only refines the order further.
group_split split_group(index_item* group, uint64_t m, uint64_t first_slot, uint64_t* rank,
                        uint64_t h, unsigned rank_bit, uint64_t round, uint64_t* scratch) {
    const auto later = [rank, h](const index_item& item) {
        return rank[(item.key & file_index_bits) + h];
    };
    radix_sort_in_place(group, m, rank_bit, scratch, later);
    // Boundaries first: the ranks read here may belong to this very group.
    uint64_t parts = 0, lowest = UINT64_MAX;
    for (uint64_t t = 0, rank_t = later(group[0]); t < m; ++t) {
        const uint64_t entry = group[t].key & file_index_bits;
        const uint64_t rank_next = t + 1 == m ? UINT64_MAX : later(group[t + 1]);
        const bool ends = rank_t != rank_next;
        group[t].key = entry | (ends ? group_end | round : 0);
        parts += ends ? 1 : 0;
        lowest = std::min(lowest, entry);
        rank_t = rank_next;
    }
    return {parts, rank_groups(group, m, first_slot, rank), lowest};
}

uint64_t first_slot_of_group(const index_item* items, uint64_t last) {
    uint64_t first = last;
    while (first > 0 && (items[first - 1].key & group_end) == 0)
        --first;
    return first;
}

// Prefix doubling over the groups left: after the round of h, the entries of a group agree on
// their first 2h pieces. A group's entries can't reach past the last entry, whose piece is
// unlike every other. Each round takes the groups on in falling file order of their last
// entries, so that a group mostly meets the entries that follow its own already sorted: where
// records repeat in runs, the ranks of a run's end pass down the whole run in one round.
void double_prefixes(index_item* items, uint64_t n, uint64_t* rank, uint64_t unsettled_entries,
                     uint64_t* scratch) {
    const unsigned rank_bit = static_cast<unsigned>(std::countl_zero(2 * n));
    // The sweep meets groups in an order no cache foresees: each is asked for `ahead` early.
    for (uint64_t h = 1, round = 0; unsettled_entries > 0; h *= 2, round ^= round_mark) {
        bool split = false;
        for (uint64_t f = n; f-- > 0 && unsettled_entries > 0;) {
            if (f >= ahead) __builtin_prefetch(&items[slot_of_rank(rank[f - ahead])]);
            if ((rank[f] & alone) != 0) continue;
            const uint64_t last = slot_of_rank(rank[f]);
            if ((items[last].key & round_mark) == round) continue; // taken on in this round
            const uint64_t first = first_slot_of_group(items, last), m = last - first + 1;
            assert(h < n);
            const group_split parts =
                split_group(items + first, m, first, rank, h, rank_bit, round, scratch);
            unsettled_entries -= parts.lone_entries;
            split = split || parts.parts > 1;
            // f is the group's last entry. Where its entries are all those from its first on,
            // as with identical records, no other group's entry lies between them.
            if (f - parts.lowest_entry + 1 == m) f = parts.lowest_entry;
        }
        // A round without a split leaves every later round without one; distinct entries
        // differ somewhere, so that never happens while groups are left.
        assert(split || unsettled_entries == 0);
        if (!split) return;
    }
}

// Every entry of `tail` (whose first byte is a marker) in file order, with its offset in
// rank[f]; null when memory runs out.
owned_array<index_item> tail_entries(text_view tail, uint64_t* count, owned_array<uint64_t>* rank) {
    const char* const end = tail.data + tail.size;
    entry_cursor cursor;
    owned_array<index_item> all;
    *count = 0;
    for (uint64_t room = 0; !cursor.done;) {
        if (*count == room) {
            room = room == 0 ? uint64_t{1} << 16 : 2 * room;
            if (!resize_array(&all, room)) return nullptr;
        }
        *count += collect_entries(tail, end, &cursor, all.get() + *count, room - *count);
    }
    *rank = allocate_array<uint64_t>(*count);
    if (*rank == nullptr) return nullptr;
    for (uint64_t f = 0; f < *count; ++f)
        (*rank)[f] = static_cast<uint64_t>(all[f].entry - tail.data);
    return all;
}

// The order of every entry of `tail`: the entries in file order again, each keyed by its slot
// in the order of their texts (24 bytes per entry while it is found). Null when memory runs out.
owned_array<index_item> order_tail(text_view tail, uint64_t* count) {
    owned_array<uint64_t> rank;
    owned_array<index_item> all = tail_entries(tail, count, &rank);
    const owned_array<uint64_t> scratch = radix_scratch(UINT64_MAX);
    if (all == nullptr || scratch == nullptr) return nullptr;
    const uint64_t n = *count;
    piece_sort pieces{tail.data + tail.size, scratch.get(), false};
    refine_run(all.get(), n, 0, &pieces);
    if (pieces.ties) {
        const uint64_t tied = rank_piece_groups(tail, all.get(), n, rank.get());
        double_prefixes(all.get(), n, rank.get(), tied, scratch.get());
    }
    rank = nullptr;
    for (uint64_t s = 0; s < n; ++s)
        all[s].key = s;
    radix_sort_in_place(all.get(), n, 0, scratch.get(), entry_address{});
    return all;
}

// Orders each run of equal pieces by its entries' slots in the order of the text from the
// runs' first entry on: the entries before it take no part, and are not held.
[[nodiscard]] bool order_by_ranks(text_view input, index_item* items, const group_span* runs,
                                  uint64_t run_count) {
    const char* first = input.data + input.size;
    for (uint64_t r = 0; r < run_count; ++r)
        for (uint64_t i = runs[r].first; i < runs[r].first + runs[r].count; ++i)
            first = std::min(first, items[i].entry);
    const text_view tail{first - 1, static_cast<uint64_t>(input.data + input.size - (first - 1)),
                         input.file_backed};
    uint64_t count = 0;
    const owned_array<index_item> all = order_tail(tail, &count);
    if (all == nullptr) return false;
    for (uint64_t r = 0; r < run_count; ++r) {
        index_item* const run = items + runs[r].first;
        for (uint64_t i = 0; i < runs[r].count; ++i) {
            const index_item* found =
                std::lower_bound(all.get(), all.get() + count, run[i], before_in_text);
            assert(found < all.get() + count && found->entry == run[i].entry);
            run[i].key = found->key;
        }
        std::sort(run, run + runs[r].count,
                  [](const index_item& a, const index_item& b) { return a.key < b.key; });
    }
    return true;
}

// Orders the runs of equal pieces: by the first blocks of their texts compared straight, the
// smaller runs left by all their pairs, and the rest by ranks.
[[nodiscard]] bool order_runs(text_view input, index_item* items, owned_array<group_span> runs,
                              uint64_t count, bool advise_reads) {
    if (!compare_runs(input, items, &runs, &count, advise_reads)) return false;
    straight_compare c{input.data + input.size, 2 * input.size + (1 << 20), advise_reads};
    if (!order_by_all_pairs(items, runs.get(), count, &c)) return false;
    const auto ordered = [](const group_span& run) { return run.state != unsettled; };
    count =
        static_cast<uint64_t>(std::remove_if(runs.get(), runs.get() + count, ordered) - runs.get());
    return count == 0 || order_by_ranks(input, items, runs.get(), count);
}

// ---------------------------------------------------------------------------------------------
// A stream's matches, by their stored records.

stored_head head_of(text_view store, uint64_t entry_offset) {
    stored_head head;
    std::memcpy(&head, store.data + entry_offset - 1 - sizeof head, sizeof head);
    return head;
}

// A stored record's bytes after its entry, which its head, just before its marker, sizes.
std::string_view stored_record(text_view store, uint64_t entry_offset) {
    return {store.data + entry_offset, head_of(store, entry_offset).size - 1};
}

// Stored records in the order of the texts at their entries as far as the store holds them:
// records that differ by their first differing byte, or, where one is the other cut short, by
// the cut, after which its text ends; equal records by the byte after them, 0 where the text
// ends.
int compare_stored(text_view store, uint64_t a, uint64_t b) {
    if (const int bytes = stored_record(store, a).compare(stored_record(store, b)); bytes != 0)
        return bytes;
    return int{head_of(store, a).after} - int{head_of(store, b).after};
}

// Stored records are sorted a depth at a time, each depth's bytes read for a run of records
// in the store's order: a store larger than memory is then read in passes from its start, where
// comparing records at random would read its pages again at every comparison. Runs this short
// are sorted by comparing their records.
constexpr uint64_t stored_compared_run = 64;

// A stored record's place at a depth: the 6 bytes there, big-endian, then how many of them the
// record holds (7: it goes on past them), then, for a record that ends there, the byte after
// it. A record that ends sorts before one that holds more, as in the order of its bytes.
struct stored_key {
    uint64_t key;
    uint64_t offset;
};
constexpr uint64_t key_bytes = 6, goes_on = 7;

uint64_t key_at(text_view store, uint64_t offset, uint64_t depth) {
    const std::string_view record = stored_record(store, offset);
    const uint64_t left = record.size() > depth ? record.size() - depth : 0;
    uint64_t key = 0;
    for (uint64_t i = 0; i < std::min(left, key_bytes); ++i)
        key |= uint64_t{static_cast<unsigned char>(record[depth + i])} << (56 - 8 * i);
    if (left > key_bytes) return key | goes_on << 8;
    return key | left << 8 | head_of(store, offset).after;
}

uint64_t held_of(uint64_t key) {
    return key >> 8 & 0xff;
}

// How far past `depth` the records of run[0..m), which agree on their first depth bytes, all
// agree, up to the end of the shortest: one pass in the store's order jumps over the bytes
// that equal records share.
uint64_t shared_depth(text_view store, const stored_key* run, uint64_t m, uint64_t depth) {
    const std::string_view first = stored_record(store, run[0].offset);
    uint64_t shared = first.size();
    for (uint64_t i = 1; i < m && shared > depth; ++i) {
        const std::string_view other = stored_record(store, run[i].offset);
        const auto from = first.begin() + static_cast<ptrdiff_t>(depth);
        const auto to = first.begin() + static_cast<ptrdiff_t>(std::min(shared, other.size()));
        shared = depth +
                 static_cast<uint64_t>(
                     std::mismatch(from, to, other.begin() + static_cast<ptrdiff_t>(depth)).first -
                     from);
    }
    return std::max(shared, depth);
}

struct stored_run {
    uint64_t from, to, depth;
};

// Sorts run[0..m) by its keys at its shared depth, stably, so that equal keys stay in the
// store's order, and hands on each part of equal keys that goes on past them. False when
// memory runs out.
[[nodiscard]] bool split_stored(text_view store, stored_key* run, uint64_t m, uint64_t depth,
                                stored_run** pushed, uint64_t base) {
    depth = shared_depth(store, run, m, depth);
    for (uint64_t i = 0; i < m; ++i)
        run[i].key = key_at(store, run[i].offset, depth);
    if (!radix_sort_by(run, m, [](const stored_key& item) { return item.key; })) return false;
    for (uint64_t i = 0, j; i < m; i = j) {
        for (j = i + 1; j < m && run[j].key == run[i].key;)
            ++j;
        if (j - i > 1 && held_of(run[i].key) == goes_on)
            *(*pushed)++ = {base + i, base + j, depth + key_bytes};
    }
    return true;
}

// Sorts offsets[0..k) as compare_stored orders them, taking them in the store's order first;
// false when memory runs out.
[[nodiscard]] bool sort_stored(text_view store, uint64_t* offsets, uint64_t k) {
    const auto by_record = [&](uint64_t a, uint64_t b) { return compare_stored(store, a, b) < 0; };
    if (k <= stored_compared_run) {
        std::sort(offsets, offsets + k, by_record);
        return true;
    }
    const owned_array<stored_key> keyed = allocate_array<stored_key>(k);
    const owned_array<stored_run> runs = allocate_array<stored_run>(k / 2 + 1);
    if (keyed == nullptr || runs == nullptr) return false;
    for (uint64_t i = 0; i < k; ++i)
        keyed[i] = {offsets[i], offsets[i]};
    const auto key_of = [](const stored_key& item) { return item.key; };
    if (!std::is_sorted(offsets, offsets + k) && !radix_sort_by(keyed.get(), k, key_of))
        return false;
    stored_run* pushed = runs.get();
    *pushed++ = {0, k, 0};
    while (pushed != runs.get()) {
        const stored_run run = *--pushed;
        stored_key* const at = keyed.get() + run.from;
        const uint64_t m = run.to - run.from;
        if (m <= stored_compared_run)
            std::sort(at, at + m, [&](const stored_key& a, const stored_key& b) {
                return by_record(a.offset, b.offset);
            });
        else if (!split_stored(store, at, m, run.depth, &pushed, run.from))
            return false;
    }
    for (uint64_t i = 0; i < k; ++i)
        offsets[i] = keyed[i].offset;
    return true;
}

// Whether stored records of equal bytes all give the same copy and row: else only the text
// after them, which tells which of them the search meets, tells the run's outputs.
bool same_copies(text_view store, const uint64_t* run, uint64_t k) {
    const stored_head first = head_of(store, run[0]);
    for (uint64_t i = 1; i < k; ++i) {
        const stored_head other = head_of(store, run[i]);
        if (other.missing_lfs != first.missing_lfs || other.runs_on != first.runs_on) return false;
    }
    return true;
}

// Puts a run of entries with equal stored records in the order of the input's text at them,
// which the store kept for them.
[[nodiscard]] stored_order order_by_kept_text(const record_store& store, uint64_t* run,
                                              uint64_t k) {
    kept_text kept;
    if (const kept_status status = store_kept_text(store, &kept); status != kept_status::kept)
        return status == kept_status::not_kept ? stored_order::text_not_kept
                                               : stored_order::out_of_memory;
    owned_array<index_item> items = allocate_array<index_item>(k);
    if (items == nullptr) return stored_order::out_of_memory;
    for (uint64_t i = 0; i < k; ++i)
        items[i] = {0, kept.text.data + (store_input_offset(store, run[i]) - kept.from)};
    if (!order_ties(kept.text, items.get(), k, false)) return stored_order::out_of_memory;
    for (uint64_t i = 0; i < k; ++i)
        run[i] = store_stored_offset(
            store, kept.from + static_cast<uint64_t>(items[i].entry - kept.text.data));
    return stored_order::by_kept_text;
}

} // namespace

stored_order order_stored_ties(const record_store& store, uint64_t* offsets, uint64_t k) {
    const text_view stored = store_view(store);
    if (!sort_stored(stored, offsets, k)) return stored_order::out_of_memory;
    stored_order result = stored_order::ordered;
    for (uint64_t i = 0, j;
         i < k && result != stored_order::text_not_kept && result != stored_order::out_of_memory;
         i = j) {
        for (j = i + 1; j < k && compare_stored(stored, offsets[i], offsets[j]) == 0;)
            ++j;
        if (j - i > 1 && !same_copies(stored, offsets + i, j - i))
            result = order_by_kept_text(store, offsets + i, j - i);
    }
    return result;
}

bool order_ties(text_view input, index_item* items, uint64_t n, bool advise_reads) {
    uint64_t group_count = 0;
    owned_array<group_span> groups = tied_groups(items, n, &group_count);
    if (group_count == 0) return true;
    straight_compare c{input.data + input.size, 2 * input.size + (1 << 20), advise_reads};
    if (groups == nullptr || !order_by_neighbours(items, groups.get(), group_count, &c) ||
        !order_by_pieces(input, items, groups.get(), group_count, advise_reads))
        return false;
    uint64_t run_count = 0;
    owned_array<group_span> runs =
        equal_pieces(input, items, groups.get(), group_count, &run_count);
    groups = nullptr;
    return run_count == 0 ||
           (runs != nullptr && order_runs(input, items, std::move(runs), run_count, advise_reads));
}

} // namespace qrix
