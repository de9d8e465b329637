#include "record_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>

#include "read_advice.h"
#include "scan_text.h"

namespace qrix {
namespace {

constexpr uint64_t initial_capacity = 1000;
constexpr uint64_t small_run = 64;
uint64_t load_big_endian(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr uint64_t all_markers = 0x3e3e3e3e3e3e3e3eULL;

// The top bit of every zero byte of `word`, and of no other byte.
uint64_t zero_bytes(uint64_t word) {
    return ~(((word & low7) + low7) | word | low7);
}

// Clears every byte after the first zero byte (counted from the most significant end).
uint64_t clear_after_zero(uint64_t key) {
    const uint64_t zeros = zero_bytes(key);
    if (zeros == 0) return key;
    const int kept_bits = __builtin_clzll(zeros);
    return kept_bits == 0 ? 0 : key & (~0ULL << (64 - kept_bits));
}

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

inline uint64_t key_at(const char* at, const char* end) {
    // The view holds two zero bytes after end; beyond them nothing may be read.
    if (end + 2 - at >= 8) return clear_after_zero(load_big_endian(at));
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char byte = at + i < end ? static_cast<unsigned char>(at[i]) : 0;
        key = key << 8 | byte;
    }
    return clear_after_zero(key);
}

uint64_t segment_key(const char* at, const char* end) {
    return clear_after_marker(key_at(at, end));
}

// The sort and the searches jump across the whole array; huge pages spare them most of the
// address-translation misses. Only whole huge pages inside the block are named.
void ask_for_huge_pages(void* block, uint64_t bytes) {
    constexpr uintptr_t huge = huge_page_size;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge - 1);
    if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
}

[[nodiscard]] bool grow(record_index* index, uint64_t* capacity) {
    const uint64_t wanted = *capacity == 0 ? initial_capacity : *capacity * 2;
    if (!resize_array(&index->items, wanted)) return false;
    *capacity = wanted;
    ask_for_huge_pages(index->items.get(), wanted * sizeof(index_item));
    return true;
}

uint64_t shared_prefix(const char* entry, const char* first, uint64_t limit) {
    uint64_t i = 0;
    while (i < limit && entry[i] == first[i] && entry[i] != 0)
        ++i;
    return i;
}

// The shared prefix shrank from `from` to `to` bytes: each key collected so far moves back to
// start at `to`. The bytes it gains are the first entry's, since every entry so far shares them.
void move_keys_back(record_index* index, uint64_t from, uint64_t to, const char* end) {
    const uint64_t gained = text_key(index->items[0].entry + to, end);
    const uint64_t shift = 8 * (from - to);
    for (uint64_t i = 0; i < index->count; ++i) {
        uint64_t& key = index->items[i].key;
        key = shift >= 64 ? gained : (gained & (~0ULL << (64 - shift))) | key >> shift;
    }
}

struct key_field {
    uint64_t operator()(const index_item& item) const { return item.key; }
};

template <class key_of> void insertion_sort(index_item* items, uint64_t n, key_of key) {
    for (uint64_t i = 1; i < n; ++i) {
        const index_item moving = items[i];
        const uint64_t moving_key = key(moving);
        uint64_t j = i;
        for (; j > 0 && key(items[j - 1]) > moving_key; --j)
            items[j] = items[j - 1];
        items[j] = moving;
    }
}

// The digit of a key that starts `bit` bits below its top, `width` bits wide.
inline unsigned digit(uint64_t key, unsigned bit, unsigned width) {
    return static_cast<unsigned>(key << bit >> (64 - width));
}

// Moves every item into its digit's bucket in place, given each bucket's start and end.
template <class key_of>
void permute(index_item* items, uint64_t* head, const uint64_t* tail, unsigned buckets,
             unsigned bit, unsigned width, key_of key) {
    for (unsigned b = 0; b < buckets; ++b) {
        while (head[b] < tail[b]) {
            index_item moving = items[head[b]];
            for (unsigned d = digit(key(moving), bit, width); d != b;
                 d = digit(key(moving), bit, width))
                std::swap(moving, items[head[d]++]);
            items[head[b]++] = moving;
        }
    }
}

// In-place most-significant-digit radix sort of the keys below their top `bit` bits, which
// all items share. Large ranges take 16-bit digits, so that most of the work is one pass;
// the buckets' bounds live in `scratch` (3 << 16 counters per level of 16-bit digits).
template <class key_of>
void radix_sort(index_item* items, uint64_t n, unsigned bit, uint64_t* scratch, key_of key) {
    for (; n > small_run && bit < 64;) {
        const unsigned width = n > (1u << 18) && bit <= 48 ? 16 : 8;
        const unsigned buckets = 1u << width;
        uint64_t* count = scratch;
        uint64_t* head = count + buckets;
        uint64_t* tail = head + buckets;
        std::fill(count, count + buckets, 0);
        for (uint64_t i = 0; i < n; ++i)
            ++count[digit(key(items[i]), bit, width)];
        if (count[digit(key(items[0]), bit, width)] == n) { // one bucket: the next digit
            bit += width;
            continue;
        }
        for (uint64_t b = 0, at = 0; b < buckets; ++b) {
            head[b] = at;
            at += count[b];
            tail[b] = at;
        }
        permute(items, head, tail, buckets, bit, width, key);
        if (bit + width == 64) return;
        for (uint64_t b = 0, at = 0; b < buckets; at += count[b++])
            if (count[b] > 1)
                radix_sort(items + at, count[b], bit + width, scratch + 3 * buckets, key);
        return;
    }
    if (n <= small_run) insertion_sort(items, n, key);
}

// Room for the deepest chain of levels: four of 16-bit digits at most.
constexpr uint64_t radix_scratch_size = 4 * (3 << 16) + 8 * (3 << 8);

// Counters for the radix sort's levels: 16-bit digits, which need most of them, are taken only
// for ranges of more than 1 << 18 items.
owned_array<uint64_t> radix_scratch(uint64_t n) {
    return allocate_array<uint64_t>(n > (1u << 18) ? radix_scratch_size : 8 * (3 << 8));
}

// The end of every run of equal keys from `from` on.
uint64_t run_end(const index_item* items, uint64_t from, uint64_t n) {
    uint64_t j = from + 1;
    while (j < n && items[j].key == items[from].key)
        ++j;
    return j;
}

// Where the segment sort is done with an item, its key tells whether the item's segment
// equals the next slot's: keys are computed again afterwards, or restored where no slot of a
// run ties.
constexpr uint64_t ties_next = 1;
constexpr uint64_t ends_group = 0;
// The straight comparisons mark a larger group that the pairs of its neighbours did not order
// by its last slot, so that a second round takes it on.
constexpr uint64_t ends_mixed_group = 2;

// Marks a group of items whose segments are equal.
void mark_group(index_item* items, uint64_t n) {
    for (uint64_t i = 0; i + 1 < n; ++i)
        items[i].key = ties_next;
    items[n - 1].key = ends_group;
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
    for (uint64_t i = 1; i < n; ++i) {
        const segment_tail moving = tails[i];
        uint64_t j = i;
        for (; j > 0 && compare_tails(moving, tails[j - 1]) < 0; --j)
            tails[j] = tails[j - 1];
        tails[j] = moving;
    }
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
        constexpr uint64_t ahead = 16;
        for (uint64_t i = 0; i < n; ++i) {
            if (i + ahead < n) __builtin_prefetch(items[i + ahead].entry + depth);
            items[i].key = segment_key(items[i].entry + depth, s->end);
        }
        radix_sort(items, n, 0, s->scratch, key_field{});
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
    radix_sort(items, n, 0, scratch.get(), key_field{});
    // A marker inside the shared prefix ends every segment there.
    const bool prefix_ends_segments =
        n > 0 && std::memchr(items[0].entry, '>', key_offset) != nullptr;
    segment_sort s{input.data + input.size, scratch.get(), false};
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
    constexpr uint64_t ahead = 16;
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
    radix_sort(group, m, rank_bit, scratch, later);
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
    constexpr uint64_t ahead = 16; // the sweep meets groups in an order no cache foresees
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
    constexpr uint64_t ahead = 16;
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
    uint64_t ties_from = 0;
    if (!collected || scratch == nullptr ||
        !sort_segments(tail, all.items.get(), all.count, all.key_offset, &ties_from) ||
        (ties_from < all.count &&
         !settle_ties(tail, all.items.get(), all.count, all.key_offset, ties_from)))
        return false;
    for (uint64_t s = 0; s < all.count; ++s)
        all.items[s].key = s;
    radix_sort(all.items.get(), all.count, 0, scratch.get(), entry_address{});
    radix_sort(items, n, 0, scratch.get(), entry_address{});
    for (uint64_t i = 0, s = 0; i < n; ++i) {
        while (s + 1 < all.count && all.items[s].entry < items[i].entry)
            ++s;
        assert(all.items[s].entry == items[i].entry);
        items[i].key = all.items[s].key;
    }
    radix_sort(items, n, 0, scratch.get(), key_field{});
    return true;
}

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

// Blocks of straight comparisons grow to this size.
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
// copies, mostly differs within a record or two: a larger first request would read pages it
// never compares, at random.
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

// Pairs are asked for this many at a time, one such window ahead of their comparisons.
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

} // namespace

uint64_t text_key(const char* at, const char* end) {
    return key_at(at, end);
}

bool index_collect(text_view input, record_index* index) {
    assert(input.data[input.size] == 0 && input.data[input.size + 1] == 0);
    const char* const end = input.data + input.size;
    *index = {nullptr, 0, 0, false};
    uint64_t capacity = 0;
    if (!grow(index, &capacity)) return false;
    for (const char* from = input.data;;) {
        // Nothing after the first zero byte is indexed.
        const char* marker = find_byte_or_zero(from, end, '>');
        if (*marker != '>') {
            index->stopped_at_zero = marker < end;
            break;
        }
        if (index->count == capacity && !grow(index, &capacity)) return false;
        const char* entry = marker + 1;
        if (index->count == 0) {
            index->key_offset = shared_prefix(entry, entry, max_key_offset);
        } else {
            const uint64_t shared = shared_prefix(entry, index->items[0].entry, index->key_offset);
            if (shared < index->key_offset) move_keys_back(index, index->key_offset, shared, end);
            index->key_offset = shared;
        }
        index->items[index->count++] = {text_key(entry + index->key_offset, end), entry};
        from = entry;
    }
    // A failed shrink keeps the larger array, which holds the same entries.
    if (index->count > 0 && index->count < capacity)
        static_cast<void>(resize_array(&index->items, index->count));
    return true;
}

uint64_t collect_entries(text_view input, const char* stop, entry_cursor* cursor, index_item* items,
                         uint64_t room) {
    assert(stop <= input.data + input.size);
    const char* const end = input.data + input.size;
    if (cursor->from == nullptr) cursor->from = input.data;
    uint64_t count = 0;
    // A window that holds no whole record yet leaves the cursor past its stop.
    while (!cursor->done && count < room && (cursor->from < stop || stop == end)) {
        const char* marker = find_byte_or_zero(cursor->from, stop, '>');
        if (marker == stop && stop < end) {
            cursor->from = stop; // the caller's window goes on past stop
            break;
        }
        if (*marker != '>') {
            cursor->stopped_at_zero = marker < end;
            cursor->done = true;
            break;
        }
        items[count++] = {0, marker + 1};
        cursor->from = marker + 1;
    }
    cursor->entries += count;
    return count;
}

bool cmp(const index_item& a, const index_item& b) {
    return std::strcmp(a.entry, b.entry) < 0;
}

void index_sort_plain(record_index* index) {
    std::sort(index->items.get(), index->items.get() + index->count, cmp);
}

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

bool sort_groups(text_view input, index_item* items, uint64_t n, const tie_order& ties) {
    if (n == 0) return true;
    for (uint64_t i = 0; i < n; ++i)
        items[i].key = i + 1 < n && items[i + 1].key == items[i].key ? ties_next : ends_group;
    return settle_ties_straight(input, items, n, 0, ties);
}

record_extent record_at(const char* entry, const char* end) {
    const char* header_end = find_lf_or_zero(entry, end);
    const uint64_t header_size = static_cast<uint64_t>(header_end - entry);
    if (*header_end != '\n')
        return {entry - 1, static_cast<uint64_t>(header_end - entry + 1), header_size, 2};
    const char* sequence_end = find_lf_or_zero(header_end + 1, end);
    if (*sequence_end != '\n')
        return {entry - 1, static_cast<uint64_t>(sequence_end - entry + 1), header_size, 1};
    return {entry - 1, static_cast<uint64_t>(sequence_end - entry + 2), header_size, 0};
}

bool record_runs_on(text_view input, const record_extent& record) {
    const char* const after = record.start + record.size;
    const bool starts_line = record.start == input.data || record.start[-1] == '\n';
    return starts_line && record.missing_lfs == 0 && after < input.data + input.size &&
           *after != '>';
}

} // namespace qrix
