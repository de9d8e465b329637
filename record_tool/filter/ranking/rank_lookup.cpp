#include "rank_lookup.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string_view>

#include "line_search.h"
#include "lookup_array.h"
#include "radix_sort.h"
#include "record_store.h"
#include "text_key.h"
#include "tie_order.h"

namespace qrix {

// The sorted lines as the ranking reads them: each distinct key once, where its lines start,
// and the lines' texts after the prefix that the keys skip.
struct ranked_lines {
    owned_array<uint64_t> keys;       // distinct keys, ascending, padded with UINT64_MAX
    owned_array<uint32_t> key_starts; // key_count + 1 positions into texts
    owned_array<const char*> texts;   // m lines in ID order, after the prefix
    owned_array<uint32_t> positions;  // the number in the list of each of them
    owned_array<uint64_t> sample;     // every key_block-th key, from the first
    uint64_t sample_count = 0;
    uint64_t key_count = 0;
    uint64_t m = 0;
};

// An entry that matches a line, and the first line (in ID order) with its ID. The entry is
// an offset from the base of the text it was placed in, so that entries met in a stream's
// passing windows can be taken over by where their records are stored.
struct match {
    uint64_t first_line;
    uint64_t offset;
};

// A sorted line as the sort of the lines that share a key takes it.
struct keyed_line {
    const char* text;
    uint32_t position;
};

struct match_list {
    owned_array<match> items;
    uint64_t count = 0;
    uint64_t capacity = 0;
    bool ordered = false; // grouped by first line, each group in the sorted index's order
};

struct ranking_state {
    ranked_lines lines;                  // every line, sorted by ID
    owned_array<uint64_t> above;         // n + 1 counts of entries whose first greater line it is
    owned_array<uint8_t> past_space;     // n marks of lines that an entry's ID goes past a space
    owned_array<index_item> batch;       // entries waiting to be placed, with their keys
    owned_array<uint64_t> sort_counters; // the batch's sort's; none where batches go unsorted
    owned_array<uint64_t> found;         // each batched entry's first line key not below it
    owned_array<uint64_t> compared;      // which of them a line's key leaves to compare
    owned_array<int8_t> side;   // scratch of one window: each entry's order against the prefix
    owned_array<uint64_t> keys; // the same: each entry's key after the prefix, 0 off it
    match_list matches;
    const char* prefix = nullptr;     // the bytes that every line starts with,
    uint64_t skip = 0;                // and how many; keys and comparisons start after them
    const char* batch_base = nullptr; // the base that the batch's matches are offsets from
    uint64_t batch_capacity = 0;
    uint64_t batched = 0;
    uint64_t n = 0;
    uint64_t placed = 0; // entries taken so far
};

static_assert(bytes_per_batched_entry == sizeof(index_item) + 2 * sizeof(uint64_t));
// What the policy counts of a line while the ranking holds it: its place in the sorted lines
// (text, number in the list, key and the key's start), its count of entries below it, its
// mark and a match. Before that, while the lines are sorted by key, its query and the sort's
// copy of it; then its query beside its place in the sorted lines; then that place beside the
// line gathered with the others of its key.
static_assert(ranked_bytes_per_line == sizeof(const char*) + 2 * sizeof(uint32_t) +
                                           2 * sizeof(uint64_t) + sizeof(uint8_t) + sizeof(match));
static_assert(2 * sizeof(query) <= ranked_bytes_per_line);
static_assert(sizeof(query) + sizeof(const char*) + 2 * sizeof(uint32_t) + sizeof(uint64_t) <=
              ranked_bytes_per_line);
static_assert(sizeof(const char*) + 2 * sizeof(uint32_t) + sizeof(uint64_t) + sizeof(keyed_line) <=
              ranked_bytes_per_line);
static_assert(long_list_sort_bytes == radix_scratch_size * sizeof(uint64_t));

void ranking_state_free::operator()(ranking_state* state) const noexcept {
    delete state;
}

uint64_t match_count(const line_ranking& ranking) {
    return ranking.state->matches.count;
}

uint64_t match_offset(const line_ranking& ranking, uint64_t k) {
    return ranking.state->matches.items[k].offset;
}

void move_match(line_ranking* ranking, uint64_t k, uint64_t offset) {
    ranking->state->matches.items[k].offset = offset;
}

namespace {

// A line's byte in the order of record IDs, doubled so that the zero byte (above an entry's
// end of text, below every other byte) and the end of the ID (TAB or LF, between the bytes 8
// and 11) keep their places among the bytes. The end of the ID is 19, odd and so no byte's,
// between TAB's 18 and LF's 20: either end of an ID meets the other as equal.
int line_symbol(unsigned char byte) {
    return ends_id(byte) ? 19 : byte == 0 ? 1 : 2 * byte;
}

int compare_line_ids(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int x = line_symbol(static_cast<unsigned char>(*a));
        const int y = line_symbol(static_cast<unsigned char>(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 19) return 0;
    }
}

// The first of keys[0..n) not below each of wanted[0..searches_in_step), independent searches
// run in step: every search takes the same number of halvings, and together they keep that
// many loads in flight instead of one.
constexpr unsigned searches_in_step = 16;

void lower_bounds(const uint64_t* keys, uint64_t n, const uint64_t* wanted, uint64_t* found) {
    if (n == 0) {
        std::fill(found, found + searches_in_step, 0);
        return;
    }
    uint64_t base[searches_in_step] = {};
    for (; n > 1; n -= n / 2) {
        const uint64_t half = n / 2;
        for (unsigned b = 0; b < searches_in_step; ++b)
            base[b] = keys[base[b] + half] < wanted[b] ? base[b] + half : base[b];
    }
    for (unsigned b = 0; b < searches_in_step; ++b)
        found[b] = base[b] + (keys[base[b]] < wanted[b]);
}

// The keys are searched in two steps: among every key_block-th key, which a million lines
// keep in 128 KiB, and then within the block of key_block keys that the first step names.
// The second step's loads share two cache lines' neighbourhood where a search of all keys
// would take a dozen loads that miss the cache.
constexpr uint64_t key_block = 64;

// The first of r.keys not below each of wanted[0..searches_in_step).
void lower_bounds(const ranked_lines& r, const uint64_t* wanted, uint64_t* found) {
    uint64_t block[searches_in_step];
    lower_bounds(r.sample.get(), r.sample_count, wanted, block);
    uint64_t base[searches_in_step];
    for (unsigned b = 0; b < searches_in_step; ++b)
        base[b] = block[b] == 0 ? 0 : (block[b] - 1) * key_block;
    // Padded, every block holds key_block keys and one past them.
    for (uint64_t n = key_block + 1; n > 1; n -= n / 2) {
        const uint64_t half = n / 2;
        for (unsigned b = 0; b < searches_in_step; ++b)
            base[b] = r.keys[base[b] + half] < wanted[b] ? base[b] + half : base[b];
    }
    for (unsigned b = 0; b < searches_in_step; ++b)
        found[b] = std::min(r.key_count, base[b] + (r.keys[base[b]] < wanted[b]));
}

// Every key_block-th key; the keys padded to a whole block past the last.
[[nodiscard]] bool sample_keys(ranked_lines* r) {
    r->sample_count = (r->key_count + key_block - 1) / key_block;
    r->sample = allocate_array<uint64_t>(r->sample_count);
    if (r->sample == nullptr) return false;
    std::fill(r->keys.get() + r->key_count, r->keys.get() + r->key_count + 2 * key_block,
              UINT64_MAX);
    for (uint64_t j = 0; j < r->sample_count; ++j)
        r->sample[j] = r->keys[j * key_block];
    return true;
}

[[nodiscard]] bool rank_table(const query* order, uint64_t m, uint64_t skip,
                              const char* const* lines, ranked_lines* r) {
    r->keys = allocate_array<uint64_t>(m + 2 * key_block);
    r->key_starts = allocate_array<uint32_t>(m + 1);
    r->texts = allocate_array<const char*>(m);
    r->positions = allocate_array<uint32_t>(m);
    if (r->keys == nullptr || r->key_starts == nullptr || r->texts == nullptr ||
        r->positions == nullptr)
        return false;
    r->m = m;
    for (uint64_t j = 0; j < m; ++j) {
        r->texts[j] = lines[order[j].position] + skip;
        r->positions[j] = order[j].position;
    }
    const bool walked = for_each_run(
        order, m, [](const query& a, const query& b) { return a.key == b.key; },
        [&](uint64_t first, uint64_t) {
            r->keys[r->key_count] = order[first].key;
            r->key_starts[r->key_count++] = static_cast<uint32_t>(first);
            return true;
        });
    r->key_starts[r->key_count] = static_cast<uint32_t>(m);
    return walked && sample_keys(r);
}

// Sorts the lines of each key by their IDs, each key's lines gathered with their numbers, so
// that the comparisons read the texts straight; the lines are in key order.
[[nodiscard]] bool sort_keys_lines(ranked_lines* r) {
    uint64_t most = 0;
    for (uint64_t d = 0; d < r->key_count; ++d)
        most = std::max<uint64_t>(most, r->key_starts[d + 1] - r->key_starts[d]);
    if (most < 2) return true;
    const owned_array<keyed_line> run = allocate_array<keyed_line>(most);
    if (run == nullptr) return false;
    for (uint64_t d = 0; d < r->key_count; ++d) {
        const uint64_t first = r->key_starts[d], count = r->key_starts[d + 1] - first;
        if (count < 2) continue;
        for (uint64_t k = 0; k < count; ++k)
            run[k] = {r->texts[first + k], r->positions[first + k]};
        std::sort(run.get(), run.get() + count, [](const keyed_line& a, const keyed_line& b) {
            return compare_line_ids(a.text, b.text) < 0;
        });
        for (uint64_t k = 0; k < count; ++k) {
            r->texts[first + k] = run[k].text;
            r->positions[first + k] = run[k].position;
        }
    }
    return true;
}

// The lines sorted by ID after the shared prefix of `skip` bytes into the ranking's tables:
// by key, then the lines of each key by their texts. The queries that the sort by key takes,
// and its scratch, are let go before the lines of a key are sorted and the tables' neighbours
// are taken.
[[nodiscard]] bool rank_lines(const char* const* lines, uint64_t n, uint64_t skip,
                              ranked_lines* r) {
    owned_array<query> order = allocate_array<query>(n);
    if (order == nullptr) return false;
    for (uint64_t i = 0; i < n; ++i)
        order[i] = {line_key(lines[i] + skip), static_cast<uint32_t>(i)};
    if (!sort_queries(order.get(), n) || !rank_table(order.get(), n, skip, lines, r)) return false;
    order = nullptr;
    return sort_keys_lines(r);
}

// Calls visit(j, count) for every run [j, j + count) of the sorted lines that share one ID:
// lines of other keys have other IDs, so their texts are compared only where the keys agree.
template <typename Visit> void for_each_id(const ranked_lines& r, Visit visit) {
    for (uint64_t d = 0; d < r.key_count; ++d) {
        const uint64_t end = r.key_starts[d + 1];
        for (uint64_t j = r.key_starts[d], past; j < end; j = past) {
            for (past = j + 1; past < end && compare_line_ids(r.texts[j], r.texts[past]) == 0;)
                ++past;
            visit(j, past - j);
        }
    }
}

// The first line of [low, high) at which `stop` holds; it holds for a suffix of them.
template <typename Stop>
uint64_t first_line(const ranked_lines& r, uint64_t low, uint64_t high, Stop stop) {
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (stop(r.texts[mid])) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

struct entry_place {
    uint64_t matching; // the first line with the entry's ID, or `above` when there is none
    uint64_t above;    // the first line greater than the entry
};

// Where an entry lies among the lines, given the first distinct key not below its own:
// `entry` is the entry's text after the shared prefix, `key` its key in id_key's form.
entry_place place_entry(const ranked_lines& r, uint64_t d, uint64_t key, const char* entry) {
    const uint64_t low = r.key_starts[d];
    if (d == r.key_count || r.keys[d] != key) return {low, low};
    const uint64_t high = r.key_starts[d + 1];
    if (high - low == 1) { // most keys have one line: one comparison places the entry
        const int order = compare_line(r.texts[low], entry);
        return order < 0 ? entry_place{high, high} : entry_place{low, order == 0 ? high : low};
    }
    const uint64_t matching =
        first_line(r, low, high, [&](const char* line) { return compare_line(line, entry) >= 0; });
    const uint64_t above = first_line(
        r, matching, high, [&](const char* line) { return compare_line(line, entry) > 0; });
    return {matching, above};
}

// Doubles the room for matches: the matches of one ID can be many, and past the memory that
// the run was given they go on in a temporary file.
[[nodiscard]] bool grow_matches(match_list* matches) {
    const uint64_t wanted = matches->capacity == 0 ? 64 : 2 * matches->capacity;
    if (!resize_array(&matches->items, wanted)) return false;
    matches->capacity = wanted;
    return true;
}

[[nodiscard]] bool add_match(match_list* matches, uint64_t line, uint64_t offset) {
    if (matches->count == matches->capacity && !grow_matches(matches)) return false;
    matches->items[matches->count++] = {line, offset};
    return true;
}

// The first distinct line key not below each of items[0..count)'s keys.
void bound_items(const ranked_lines& r, const index_item* items, uint64_t count, uint64_t* found) {
    uint64_t keys[searches_in_step] = {}, bounds[searches_in_step];
    for (uint64_t at = 0; at < count; at += searches_in_step) {
        const uint64_t searches = std::min<uint64_t>(searches_in_step, count - at);
        for (unsigned b = 0; b < searches; ++b)
            keys[b] = items[at + b].key;
        lower_bounds(r, keys, bounds);
        std::copy(bounds, bounds + searches, found + at);
    }
}

bool key_taken(const ranked_lines& r, uint64_t d, uint64_t key) {
    return d < r.key_count && r.keys[d] == key;
}

// Placing an entry reads in a chain: where its key's lines start, the count it adds to and,
// when a line has its key, that line's text pointer and text. In a sorted batch the first
// links are reads just after the last entry's; they are taken for the whole batch in one pass,
// whose steps are independent, so that the misses of a window in file order overlap. The entries
// that a line's key leaves to compare follow in a second pass over just them, which asks for the
// two texts of each a few entries ahead: the lines' texts lie about the list in its own order, and
// the entries' about the batch's text.
constexpr uint64_t place_ahead = 16;

// Whether an entry's key starts with the ID of a line's key that ends within it, followed by a
// space: a line's key holds its ID, the TAB that ends it and zeros. The line's key may lie just
// below the entry's, or below a line's of the same ID with a byte below the space after it (a
// carriage return, say).
bool key_goes_past_space(uint64_t line_key, uint64_t entry_key) {
    if (line_key == 0) return false; // a line's key holds its ID's end at the latest
    const int tab_shift = __builtin_ctzll(line_key) / 8 * 8;
    if ((line_key >> tab_shift & 0xff) != '\t') return false;
    const uint64_t id_mask = tab_shift == 56 ? 0 : ~0ULL << (tab_shift + 8);
    return (entry_key & (id_mask | 0xffULL << tab_shift)) ==
           ((line_key & id_mask) | uint64_t{' '} << tab_shift);
}

// Whether the entry's text starts with the line's ID followed by a space.
bool text_goes_past_space(const char* line, const char* entry) {
    for (; !ends_id(static_cast<unsigned char>(*line)); ++line, ++entry)
        if (*line != *entry) return false;
    return *entry == ' ';
}

// The lines whose ID the entry's goes on past a space, among the two just below it: by their
// keys where the first line not below the entry starts its key's lines (the keys are at hand),
// else by the text of the line just below, which the entry's place was found among.
void mark_key_past_space(const ranked_lines& r, uint64_t d, uint64_t entry_key,
                         uint8_t* past_space) {
    // Most keys hold no space at all, and are done with at once.
    if (zero_bytes(entry_key ^ repeat_byte(' ')) == 0) return;
    for (uint64_t below = d; below > 0 && below + 2 > d; --below) {
        if (!key_goes_past_space(r.keys[below - 1], entry_key)) continue;
        std::fill(past_space + r.key_starts[below - 1], past_space + r.key_starts[below], 1);
        return;
    }
}

void mark_compared_past_space(const ranked_lines& r, uint64_t d, uint64_t matching,
                              const index_item& item, uint64_t skip, uint8_t* past_space) {
    if (matching == r.key_starts[d]) return mark_key_past_space(r, d, item.key, past_space);
    if (text_goes_past_space(r.texts[matching - 1], item.entry + skip))
        past_space[matching - 1] = 1;
}

// Counts the entries that no line's key has, and lists the others, as their places in items,
// in compared[0..); returns how many it lists. The lines whose ID an uncounted entry's ID goes
// on past a space are marked in past_space.
uint64_t count_uncompared(const ranked_lines& r, const index_item* items, uint64_t count,
                          const uint64_t* found, uint64_t* above, uint64_t* compared,
                          uint8_t* past_space) {
    uint64_t listed = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t d = found[k];
        if (key_taken(r, d, items[k].key)) {
            compared[listed++] = k;
            continue;
        }
        ++above[r.key_starts[d]];
        mark_key_past_space(r, d, items[k].key, past_space);
    }
    return listed;
}

// Counts the entries items[0..count) above the lines and gathers those that match a line, given the
// first distinct line key not below each entry's key; compared is scratch of count places.
[[nodiscard]] bool place_entries(const ranked_lines& r, const index_item* items, uint64_t count,
                                 uint64_t skip, const char* base, const uint64_t* found,
                                 uint64_t* compared, uint64_t* above, match_list* matches,
                                 uint8_t* past_space) {
    const uint64_t listed = count_uncompared(r, items, count, found, above, compared, past_space);
    for (uint64_t c = 0; c < listed; ++c) {
        if (c + place_ahead < listed) {
            const uint64_t ahead = compared[c + place_ahead];
            __builtin_prefetch(r.texts[r.key_starts[found[ahead]]]);
            __builtin_prefetch(items[ahead].entry + skip);
        }
        const uint64_t k = compared[c];
        const index_item& item = items[k];
        const entry_place place = place_entry(r, found[k], item.key, item.entry + skip);
        ++above[place.above];
        mark_compared_past_space(r, found[k], place.matching, item, skip, past_space);
        if (place.matching < place.above &&
            !add_match(matches, place.matching, static_cast<uint64_t>(item.entry - base)))
            return false;
    }
    return true;
}

// Calls visit(first, k) for every group of the k matches of one ID, matched[first..first + k).
template <class Visit>
void for_each_match_group(const match* matched, uint64_t total, Visit visit) {
    static_cast<void>(for_each_run(
        matched, total, [](const match& a, const match& b) { return a.first_line == b.first_line; },
        [&](uint64_t first, uint64_t k) {
            visit(first, k);
            return true;
        }));
}

// The entries of every group of more than one match, in their order; each key is the group's
// first line. Null when memory runs out or there is no such group (*count 0).
owned_array<index_item> gather_groups(const char* base, const match* matched, uint64_t total,
                                      uint64_t* count) {
    *count = 0;
    for_each_match_group(matched, total, [&](uint64_t, uint64_t k) { *count += k > 1 ? k : 0; });
    if (*count == 0) return nullptr;
    owned_array<index_item> items = allocate_array<index_item>(*count);
    if (items == nullptr) return nullptr;
    uint64_t s = 0;
    for_each_match_group(matched, total, [&](uint64_t first, uint64_t k) {
        if (k > 1)
            for (uint64_t i = first; i < first + k; ++i)
                items[s++] = {matched[i].first_line, base + matched[i].offset};
    });
    return items;
}

// The entries of items, in order, back into the groups that gather_groups took them from.
void scatter_groups(const char* base, const index_item* items, match* matched, uint64_t total) {
    uint64_t s = 0;
    for_each_match_group(matched, total, [&](uint64_t first, uint64_t k) {
        if (k > 1)
            for (uint64_t i = first; i < first + k; ++i)
                matched[i].offset = static_cast<uint64_t>(items[s++].entry - base);
    });
}

// Puts the entries of every ID that several entries match, matched[0..total) grouped by their
// first line, into the order of the sorted index; entries alone with their ID are not read.
[[nodiscard]] bool order_matches(text_view input, match* matched, uint64_t total,
                                 bool advise_reads) {
    uint64_t count = 0;
    owned_array<index_item> items = gather_groups(input.data, matched, total, &count);
    if (count == 0) return true;
    if (items == nullptr || !order_ties(input, items.get(), count, advise_reads)) return false;
    scatter_groups(input.data, items.get(), matched, total);
    return true;
}

// In place, so that the matches take no second copy: the order within a group is not kept,
// since every group is put in order from its entries' texts after it.
[[nodiscard]] bool sort_by_first_line(match_list* matches) {
    static_assert(most_list_lines <= UINT32_MAX); // the line numbers lie in the low 32 bits
    if (matches->count < 2) return true;
    const owned_array<uint64_t> counters = radix_scratch_low_half(matches->count);
    if (counters == nullptr) return false;
    radix_sort_in_place(matches->items.get(), matches->count, 32, counters.get(),
                        [](const match& m) { return m.first_line; });
    return true;
}

// Every line of the same ID sees the entries below it and those it matches at the same
// places of the sorted index, and so the probe sequence ends at the same entry.
[[nodiscard]] bool resolve_lines(text_view input, uint64_t entries, const ranked_lines& r,
                                 const uint64_t* above, match_list* matches, bool advise_reads,
                                 const char** entry_of_line) {
    const uint64_t total = matches->count;
    if (!matches->ordered && (!sort_by_first_line(matches) ||
                              !order_matches(input, matches->items.get(), total, advise_reads)))
        return false;
    uint64_t below = 0, next_match = 0;
    for_each_id(r, [&](uint64_t j, uint64_t lines) {
        below += above[j]; // no entry lies above one line of an ID and below the next
        uint64_t k = 0;
        while (next_match + k < total && matches->items[next_match + k].first_line == j)
            ++k;
        const match* matched = matches->items.get() + next_match;
        next_match += k;
        const uint64_t found = k == 0 ? not_found : probe_outcome(entries, below, below + k);
        const char* entry =
            found == not_found ? nullptr : input.data + matched[found - below].offset;
        for (uint64_t g = j; g < j + lines; ++g)
            entry_of_line[r.positions[g]] = entry;
    });
    return true;
}

// How many leading bytes all lines share, up to max_key_offset, stopping at the first byte
// that ends an ID or is a zero byte in any line: the early ranking skips them, since it starts
// before the prefix that all entries share is known.
uint64_t shared_line_prefix(const char* const* lines, uint64_t n) {
    uint64_t shared = 0;
    if (n == 0) return 0;
    for (const char* first = lines[0]; shared < max_key_offset; ++shared) {
        const unsigned char byte = static_cast<unsigned char>(first[shared]);
        if (ends_id(byte) || byte == 0) break;
        bool all = true;
        for (uint64_t i = 1; i < n && all; ++i)
            all = lines[i][shared] == first[shared];
        if (!all) break;
    }
    return shared;
}

// An entry's order against every line when it differs from their shared prefix: -1 when it
// is below them all, 1 when above, 0 when it shares the prefix.
int against_prefix(const char* entry, const char* prefix, uint64_t skip) {
    for (uint64_t i = 0; i < skip; ++i) {
        if (entry[i] == prefix[i]) continue;
        if (entry[i] == 0) return -1;
        return static_cast<unsigned char>(entry[i]) < static_cast<unsigned char>(prefix[i]) ? -1
                                                                                            : 1;
    }
    return 0;
}

// The arrays of a batch of `entries` entries (0: one window's, in file order) and of a
// window's scratch; false when memory runs out.
[[nodiscard]] bool take_batch(uint64_t batch_entries, ranking_state* ranking) {
    const bool sorted = batch_entries > 0;
    const uint64_t entries = sorted ? batch_entries : rank_window;
    ranking->batch_capacity = entries;
    ranking->batch = allocate_array<index_item>(entries);
    if (sorted) ranking->sort_counters = radix_scratch(entries);
    ranking->found = allocate_array<uint64_t>(entries);
    ranking->compared = allocate_array<uint64_t>(entries);
    ranking->side = allocate_array<int8_t>(rank_window);
    ranking->keys = allocate_array<uint64_t>(rank_window);
    return ranking->batch != nullptr && (!sorted || ranking->sort_counters != nullptr) &&
           ranking->found != nullptr && ranking->compared != nullptr && ranking->side != nullptr &&
           ranking->keys != nullptr;
}

// The batch's arrays, once every entry is placed, make room for the finish's.
void let_batch_go(ranking_state* ranking) {
    ranking->batch = nullptr;
    ranking->sort_counters = nullptr;
    ranking->found = nullptr;
    ranking->compared = nullptr;
    ranking->batch_capacity = 0;
}

bool keys_ascend(const index_item* items, uint64_t count) {
    for (uint64_t k = 1; k < count; ++k)
        if (items[k].key < items[k - 1].key) return false;
    return true;
}

// Places the batch, sorted by key where the ranking sorts its batches and the entries did not
// come so (a text in the order of its IDs). A sorted batch adds its matches in key order:
// the ties are ordered from their texts, whatever order they come in.
[[nodiscard]] bool place_batch(ranking_state* ranking) {
    const uint64_t count = ranking->batched;
    index_item* const batch = ranking->batch.get();
    ranking->batched = 0;
    if (count == 0) return true;
    if (ranking->sort_counters != nullptr && !keys_ascend(batch, count))
        radix_sort_in_place(batch, count, 0, ranking->sort_counters.get(),
                            [](const index_item& item) { return item.key; });
    bound_items(ranking->lines, batch, count, ranking->found.get());
    return place_entries(ranking->lines, batch, count, ranking->skip, ranking->batch_base,
                         ranking->found.get(), ranking->compared.get(), ranking->above.get(),
                         &ranking->matches, ranking->past_space.get());
}

// Takes a window of at most rank_window entries into the batch, which has room for them.
// Those that differ from the lines' shared prefix lie below or above every line and are
// counted at once; the others are batched with their keys after it, read while the window's
// text is fresh.
void batch_window(const char* end, const index_item* items, uint64_t count,
                  ranking_state* ranking) {
    assert(count <= rank_window && ranking->batched + count <= ranking->batch_capacity);
    const uint64_t skip = ranking->skip;
    int8_t* side = ranking->side.get();
    uint64_t* keys = ranking->keys.get();
    // The two loops keep the reads of each entry's text apart from the batch's writes.
    for (uint64_t k = 0; k < count; ++k) {
        side[k] = static_cast<int8_t>(against_prefix(items[k].entry, ranking->prefix, skip));
        keys[k] = side[k] == 0 ? id_key(text_key(items[k].entry + skip, end)) : 0;
    }
    index_item* const batch = ranking->batch.get();
    for (uint64_t k = 0; k < count; ++k) {
        if (side[k] == 0) {
            batch[ranking->batched++] = {keys[k], items[k].entry};
        } else {
            ++ranking->above[side[k] < 0 ? 0 : ranking->n];
        }
    }
}

} // namespace

bool ranking_start(const char* const* lines, uint64_t n, uint64_t batch_entries,
                   line_ranking* owner) {
    owner->state.reset(new (std::nothrow) ranking_state);
    ranking_state* const ranking = owner->state.get();
    if (ranking == nullptr || n > most_list_lines) return false;
    ranking->n = n;
    ranking->skip = shared_line_prefix(lines, n);
    ranking->prefix = n == 0 ? nullptr : lines[0];
    // The counts and the batch are taken after the lines' sort has let its scratch go.
    if (!rank_lines(lines, n, ranking->skip, &ranking->lines)) return false;
    ranking->above = allocate_zeroed<uint64_t>(n + 1);
    ranking->past_space = allocate_zeroed<uint8_t>(n);
    return ranking->above != nullptr && ranking->past_space != nullptr &&
           take_batch(batch_entries, ranking);
}

bool ranking_place(const char* text_end, const char* base, const index_item* items, uint64_t count,
                   line_ranking* owner) {
    ranking_state* const ranking = owner->state.get();
    assert(ranking->batched == 0 || ranking->batch_base == base);
    ranking->batch_base = base;
    for (uint64_t first = 0; first < count;) {
        const uint64_t room = ranking->batch_capacity - ranking->batched;
        const uint64_t window = std::min({rank_window, room, count - first});
        batch_window(text_end, items + first, window, ranking);
        first += window;
        if (ranking->batched == ranking->batch_capacity && !place_batch(ranking)) return false;
    }
    ranking->placed += count;
    return true;
}

bool ranking_flush(line_ranking* owner) {
    return place_batch(owner->state.get());
}

bool ranking_finish(text_view text, line_ranking* owner, bool advise_reads,
                    const char** entry_of_line) {
    ranking_state* const ranking = owner->state.get();
    assert(ranking->batched == 0 || ranking->batch_base == text.data);
    if (!place_batch(ranking)) return false;
    let_batch_go(ranking);
    if (ranking->placed == 0) {
        std::fill(entry_of_line, entry_of_line + ranking->n, nullptr);
        return true;
    }
    return resolve_lines(text, ranking->placed, ranking->lines, ranking->above.get(),
                         &ranking->matches, advise_reads, entry_of_line);
}

stored_order ranking_order_stored(const record_store& store, line_ranking* ranking) {
    match_list& matches = ranking->state->matches;
    owned_array<uint64_t> offsets = allocate_array<uint64_t>(matches.count);
    if (offsets == nullptr || !sort_by_first_line(&matches)) return stored_order::out_of_memory;
    stored_order result = stored_order::ordered;
    static_cast<void>(for_each_run(
        matches.items.get(), matches.count,
        [](const match& a, const match& b) { return a.first_line == b.first_line; },
        [&](uint64_t first, uint64_t k) {
            match* const group = matches.items.get() + first;
            for (uint64_t i = 0; i < k; ++i)
                offsets[i] = group[i].offset;
            const stored_order group_order = order_stored_ties(store, offsets.get(), k);
            for (uint64_t i = 0; i < k; ++i)
                group[i].offset = offsets[i];
            if (group_order != stored_order::ordered) result = group_order;
            return group_order == stored_order::ordered ||
                   group_order == stored_order::by_kept_text;
        }));
    matches.ordered = true;
    return result;
}

skip_causes ranking_skip_causes(line_ranking* ranking, const char* const* lines,
                                const char* const* entry_of_line) {
    ranking_state& r = *ranking->state;
    skip_causes causes{};
    // The marks are taken over to every line of a marked one's ID, in list order, so that the
    // lines that found nothing are read in their own order: into the counts of entries, which
    // the finish has spent.
    uint64_t* const marked = r.above.get();
    // Most inputs mark no line: then the sorted lines are not walked at all.
    const bool any_marked = r.n > 0 && std::memchr(r.past_space.get(), 1, r.n) != nullptr;
    bool run_past_space = false;
    const ranked_lines& sorted = r.lines;
    for (uint64_t j = any_marked ? r.n : 0; j-- > 0;) {
        const bool same_as_next =
            j + 1 < r.n && compare_line_ids(sorted.texts[j], sorted.texts[j + 1]) == 0;
        run_past_space = r.past_space[j] != 0 || (same_as_next && run_past_space);
        marked[sorted.positions[j]] = run_past_space ? 1 : 0;
    }
    for (uint64_t i = 0; i < r.n; ++i) {
        if (entry_of_line[i] != nullptr) continue;
        const char* const line = lines[i];
        const char* const end = id_end(line);
        causes.carriage_return += *end == '\n' && end > line && end[-1] == '\r';
        causes.marker += line[0] == '>';
        causes.past_space += any_marked && marked[i] != 0;
    }
    return causes;
}

} // namespace qrix
