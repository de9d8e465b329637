#include "index_sort.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "radix_sort.h"
#include "scan_text.h"
#include "text_key.h"
#include "tie_marks.h"
#include "word_bytes.h"

namespace qrix {
namespace {

// The sweeps ask for an item's text or rank this many items before they reach it: far enough
// that a miss to memory is over when they do, near enough that the lines are still cached.
constexpr uint64_t ahead = 16;

constexpr uint64_t all_markers = repeat_byte(static_cast<unsigned char>('>'));

bool holds_marker(uint64_t key) {
    return zero_bytes(key ^ all_markers) != 0;
}

// Keeps the bytes up to and including the first marker. An entry's segment is its text up to
// and including the next marker, or to the end of the text when no marker follows: since
// every marker is an entry, two entries whose segments are equal are ordered as the entries
// at those next markers.
uint64_t clear_after_marker(uint64_t key) {
    const uint64_t markers = zero_bytes(key ^ all_markers);
    if (markers == 0) return key;
    const int kept_bits = __builtin_clzll(markers) + 8;
    return kept_bits == 64 ? key : key & (~0ULL << (64 - kept_bits));
}

uint64_t segment_key(const char* at, const char* end) {
    return clear_after_marker(text_key(at, end));
}

struct key_field {
    uint64_t operator()(const index_item& item) const { return item.key; }
};

// The end of every run of equal keys from `from` on.
uint64_t run_end(const index_item* items, uint64_t from, uint64_t n) {
    uint64_t j = from + 1;
    while (j < n && items[j].key == items[from].key)
        ++j;
    return j;
}

struct segment_sort {
    const char* end;
    uint64_t* scratch;
    bool ties; // some entries have equal segments
};

// A few items are sorted by comparing their segments whole: no round of keys per 8 bytes.
constexpr uint64_t compared_run = 8;

// The rest of an item's segment from `depth` on, through the marker or zero byte that ends it.
struct segment_tail {
    index_item item;
    const char* from;
    uint64_t size;
};

// Compares as the texts do: the shorter tail's last byte, a marker or the end of its text, is
// compared too. Equal tails end in the same marker at the same place: the segments tie.
int compare_tails(const segment_tail& a, const segment_tail& b) {
    return std::memcmp(a.from, b.from, std::min(a.size, b.size));
}

// The bytes of a tail that are asked for at once, before any is read: the tails lie far apart
// in the text, and read one after another each would wait for memory on its own.
constexpr uint64_t tail_prefetch = 512;

void sort_few(index_item* items, uint64_t n, uint64_t depth, segment_sort* s) {
    segment_tail tails[compared_run];
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t at = 0; at < tail_prefetch; at += 64)
            __builtin_prefetch(items[i].entry + depth + at);
    for (uint64_t i = 0; i < n; ++i) {
        const char* from = items[i].entry + depth;
        const char* stop = find_byte_or_zero(from, s->end, '>');
        tails[i] = {items[i], from, static_cast<uint64_t>(stop - from) + 1};
    }
    insertion_sort(
        tails, n, [](const segment_tail& t) -> const segment_tail& { return t; },
        [](const segment_tail& a, const segment_tail& b) { return compare_tails(a, b) < 0; });
    for (uint64_t i = 0; i < n; ++i) {
        const bool tie = i + 1 < n && compare_tails(tails[i], tails[i + 1]) == 0;
        // Texts of distinct entries differ in length, so a tie ends in a marker.
        assert(!tie || tails[i].from[tails[i].size - 1] == '>');
        s->ties = s->ties || tie;
        items[i] = {tie ? ties_next : ends_group, tails[i].item.entry};
    }
}

// Orders a run whose texts agree on their first `depth` bytes by the bytes that follow, up to
// each segment's end, and marks every item. The largest run left over is taken on by the
// loop, the others by recursion, so the recursion stays shallow however deep texts agree.
void refine_run(index_item* items, uint64_t n, uint64_t depth, segment_sort* s) {
    for (;;) {
        if (n <= compared_run) return sort_few(items, n, depth, s);
        for (uint64_t i = 0; i < n; ++i) {
            if (i + ahead < n) __builtin_prefetch(items[i + ahead].entry + depth);
            items[i].key = segment_key(items[i].entry + depth, s->end);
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

// Asks for the tails of the items before `until` that share their key with a neighbour, from
// *cursor on: those are the ones that refine_run will read.
void prefetch_runs(const index_item* items, uint64_t n, uint64_t depth, uint64_t until,
                   uint64_t* cursor) {
    for (until = std::min(until, n); *cursor < until; ++*cursor) {
        const uint64_t k = *cursor;
        if ((k > 0 && items[k - 1].key == items[k].key) ||
            (k + 1 < n && items[k + 1].key == items[k].key))
            for (uint64_t at = 0; at < tail_prefetch; at += 64)
                __builtin_prefetch(items[k].entry + depth + at);
    }
}

// Sorts by segments alone; entries with equal segments are left next to each other, in any
// order. *ties_from is n when no two segments are equal, and the keys are left as collected.
// Otherwise the keys from slot *ties_from on are marks (ties_next or ends_group); no slot
// before it ties.
[[nodiscard]] bool sort_segments(text_view input, index_item* items, uint64_t n,
                                 uint64_t key_offset, uint64_t* ties_from) {
    *ties_from = n;
    owned_array<uint64_t> scratch = radix_scratch(n);
    if (scratch == nullptr) return false;
    radix_sort_in_place(items, n, 0, scratch.get(), key_field{});
    // A marker inside the shared prefix ends every segment there.
    const bool prefix_ends_segments =
        n > 0 && std::memchr(items[0].entry, '>', key_offset) != nullptr;
    segment_sort s{input.data + input.size, scratch.get(), false};
    // Runs whose tails are asked for before the run before them is refined, as `ahead` is.
    constexpr uint64_t runs_ahead = 16;
    uint64_t prefetched = 0;
    for (uint64_t i = 0, j; i < n; i = j) {
        j = run_end(items, i, n);
        prefetch_runs(items, n, key_offset + 8, j + runs_ahead, &prefetched);
        const uint64_t key = items[i].key;
        if (j - i == 1 || prefix_ends_segments || holds_marker(key)) {
            s.ties = s.ties || j - i > 1;
            if (s.ties) mark_group(items + i, j - i);
        } else {
            refine_run(items + i, j - i, key_offset + 8, &s);
            if (!s.ties)
                for (uint64_t k = i; k < j; ++k)
                    items[k].key = key;
        }
        if (s.ties && *ties_from == n) *ties_from = i;
    }
    return true;
}

// The entries' offsets in file order, found by a forward pass over the text; their count,
// which may exceed `room` (then only `room` are stored). Sorting the items' offsets instead
// costs a cache miss per entry once they outgrow the cache, more than the pass.
uint64_t entry_offsets(text_view input, uint64_t* offsets, uint64_t room) {
    const char* const end = input.data + input.size;
    uint64_t count = 0;
    for (const char* from = input.data;;) {
        const char* marker = find_byte_or_zero(from, end, '>');
        if (*marker != '>') return count;
        if (count < room) offsets[count] = static_cast<uint64_t>(marker + 1 - input.data);
        ++count;
        from = marker + 1;
    }
}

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
// segments are equal; the last slot of each group is marked for the first round. `rank` holds
// the entries' offsets in file order on entry. Returns how many entries share their group.
uint64_t rank_segment_groups(text_view input, index_item* items, uint64_t n, uint64_t ties_from,
                             uint64_t* rank) {
    for (uint64_t s = 0; s < n; ++s) {
        if (s + ahead < n) {
            const uint64_t later = static_cast<uint64_t>(items[s + ahead].entry - input.data);
            __builtin_prefetch(rank + guess_place(n, later, input.size));
        }
        const bool tie = s >= ties_from && items[s].key == ties_next;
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

// Sorts one group, whose entries agree on their first h segments, by the ranks of the entries
// h segments on, and ranks and marks the groups it splits into with `round`. Ranks of other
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
// their first 2h segments. A group's entries can't reach past the last entry, whose segment
// is unlike every other. Each round takes the groups on in falling file order of their last
// entries, so that a group mostly meets the entries that follow its own already sorted: where
// records repeat in runs, the ranks of a run's end pass down the whole run in one round.
void double_prefixes(index_item* items, uint64_t n, uint64_t* rank, uint64_t unsettled,
                     uint64_t* scratch) {
    const unsigned rank_bit = static_cast<unsigned>(std::countl_zero(2 * n));
    // The sweep meets groups in an order no cache foresees: each is asked for `ahead` early.
    for (uint64_t h = 1, round = 0; unsettled > 0; h *= 2, round ^= round_mark) {
        bool split = false;
        for (uint64_t f = n; f-- > 0 && unsettled > 0;) {
            if (f >= ahead) __builtin_prefetch(&items[slot_of_rank(rank[f - ahead])]);
            if ((rank[f] & alone) != 0) continue;
            const uint64_t last = slot_of_rank(rank[f]);
            if ((items[last].key & round_mark) == round) continue; // taken on in this round
            const uint64_t first = first_slot_of_group(items, last), m = last - first + 1;
            assert(h < n);
            const group_split parts =
                split_group(items + first, m, first, rank, h, rank_bit, round, scratch);
            unsettled -= parts.lone_entries;
            split = split || parts.parts > 1;
            // f is the group's last entry. Where its entries are all those from its first on,
            // as with identical records, no other group's entry lies between them.
            if (f - parts.lowest_entry + 1 == m) f = parts.lowest_entry;
        }
        // A round without a split leaves every later round without one; distinct entries
        // differ somewhere, so that never happens while groups are left.
        assert(split || unsettled == 0);
        if (!split) return;
    }
}

// Settles the ties that sort_segments left, for items that hold every entry of the view. The
// keys are computed again, in file order.
[[nodiscard]] bool settle_ties(text_view input, index_item* items, uint64_t n, uint64_t key_offset,
                               uint64_t ties_from) {
    const owned_array<uint64_t> rank = allocate_array<uint64_t>(n);
    const owned_array<uint64_t> scratch = radix_scratch(UINT64_MAX);
    if (rank == nullptr || scratch == nullptr) return false;
    [[maybe_unused]] const uint64_t all = entry_offsets(input, rank.get(), n);
    assert(all == n);
    const uint64_t unsettled = rank_segment_groups(input, items, n, ties_from, rank.get());
    double_prefixes(items, n, rank.get(), unsettled, scratch.get());
    const char* const end = input.data + input.size;
    for (uint64_t f = 0; f < n; ++f) {
        if (f + ahead < n)
            __builtin_prefetch(items[slot_of_rank(rank[f + ahead])].entry + key_offset);
        index_item& item = items[slot_of_rank(rank[f])];
        item.key = text_key(item.entry + key_offset, end);
    }
    return true;
}

struct entry_address {
    uint64_t operator()(const index_item& item) const {
        return reinterpret_cast<uintptr_t>(item.entry);
    }
};

// Ties within a range of entries are settled by the entries that follow them, which the range
// need not hold: the whole view is indexed and ordered, and each entry of the range takes its
// slot there as its key, found by walking both in file order.
[[nodiscard]] bool settle_ties_by_whole_order(text_view input, index_item* items, uint64_t n) {
    // The texts of the range run from its first entry in the text to the view's end: the
    // entries before it take no part, and are not held.
    const char* first = items[0].entry;
    for (uint64_t i = 1; i < n; ++i)
        first = std::min(first, items[i].entry);
    const text_view tail{first - 1, static_cast<uint64_t>(input.data + input.size - (first - 1)),
                         input.file_backed};
    record_index all;
    const bool collected = index_collect(tail, &all);
    const owned_array<uint64_t> scratch = radix_scratch(UINT64_MAX);
    if (!collected || scratch == nullptr || !index_sort(tail, &all)) return false;
    for (uint64_t s = 0; s < all.count; ++s)
        all.items[s].key = s;
    radix_sort_in_place(all.items.get(), all.count, 0, scratch.get(), entry_address{});
    radix_sort_in_place(items, n, 0, scratch.get(), entry_address{});
    for (uint64_t i = 0, s = 0; i < n; ++i) {
        while (s + 1 < all.count && all.items[s].entry < items[i].entry)
            ++s;
        assert(all.items[s].entry == items[i].entry);
        items[i].key = all.items[s].key;
    }
    radix_sort_in_place(items, n, 0, scratch.get(), key_field{});
    return true;
}

} // namespace

bool index_sort(text_view input, record_index* index) {
    uint64_t ties_from = 0;
    if (!sort_segments(input, index->items.get(), index->count, index->key_offset, &ties_from))
        return false;
    return ties_from == index->count ||
           settle_ties(input, index->items.get(), index->count, index->key_offset, ties_from);
}

bool sort_entries(text_view input, index_item* items, uint64_t n, uint64_t key_offset,
                  const tie_order& ties) {
    uint64_t ties_from = 0;
    if (!sort_segments(input, items, n, key_offset, &ties_from)) return false;
    if (ties_from == n) return true;
    const bool settled = settle_ties_straight(input, items, n, ties_from, ties);
    if (!settled && !settle_ties_by_whole_order(input, items, n)) return false;
    const char* const end = input.data + input.size;
    for (uint64_t i = ties_from; i < n; ++i)
        items[i].key = text_key(items[i].entry + key_offset, end);
    if (!settled)
        for (uint64_t i = 0; i < ties_from; ++i)
            items[i].key = text_key(items[i].entry + key_offset, end);
    return true;
}

} // namespace qrix
