#include "list_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qrix {
namespace {

bool ends_id(unsigned char byte) {
    return byte == '\t' || byte == '\n';
}

const char* id_end(const char* line) {
    while (!ends_id(static_cast<unsigned char>(*line)))
        ++line;
    return line;
}

} // namespace

int compare_line(const char* line, const char* entry) {
    for (;; ++line, ++entry) {
        const unsigned char a = static_cast<unsigned char>(*line);
        const unsigned char b = static_cast<unsigned char>(*entry);
        if (ends_id(a) && ends_id(b)) return 0;
        if (b == 0) return 1;
        if (a != b) return a < b ? -1 : 1;
    }
}

namespace {

uint64_t zero_bytes(uint64_t word) {
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((word & low7) + low7) | word | low7);
}

// An entry's key in the order of record IDs: the byte that ends the ID (TAB or LF) becomes
// TAB and the bytes after it zero. A TAB sorts between the bytes 8 and 11 just as the end of
// an ID does against the bytes that can stand in one.
uint64_t id_key(uint64_t key) {
    const uint64_t ends =
        zero_bytes(key ^ 0x0909090909090909ULL) | zero_bytes(key ^ 0x0a0a0a0a0a0a0a0aULL);
    if (ends == 0) return key;
    const int kept_bits = __builtin_clzll(ends);
    const uint64_t kept = kept_bits == 0 ? 0 : key & (~0ULL << (64 - kept_bits));
    return kept | 0x09ULL << (56 - kept_bits);
}

// What the cached keys say of a line: either one order against every entry (the line
// differs from the prefix that all entries share), or the line's own key.
struct line_probe {
    bool uniform;
    int order;    // when uniform
    uint64_t key; // otherwise: 8 ID bytes after the shared prefix, in id_key's form
};

line_probe probe_for(const record_index& index, const char* line) {
    const char* shared = index.items[0].entry;
    for (uint64_t i = 0; i < index.key_offset; ++i) {
        const unsigned char a = static_cast<unsigned char>(line[i]);
        const unsigned char b = static_cast<unsigned char>(shared[i]);
        if (ends_id(a) && ends_id(b)) return {true, 0, 0};
        if (a != b) return {true, a < b ? -1 : 1, 0};
    }
    const char* at = line + index.key_offset;
    uint64_t key = 0;
    int i = 0;
    for (; i < 8 && !ends_id(static_cast<unsigned char>(at[i])); ++i)
        key = key << 8 | static_cast<unsigned char>(at[i]);
    if (i < 8) key = (key << 8 | 0x09) << (8 * (7 - i));
    return {false, 0, key};
}

template <typename Compare> uint64_t probe_sequence(uint64_t count, Compare compare) {
    if (count == 0) return not_found;
    uint64_t base = 0, span = count - 1;
    while (span > 0) {
        const uint64_t half = span / 2;
        const uint64_t probe = base + half + 1;
        const int order = compare(probe);
        if (order == 0) return probe;
        if (order > 0) {
            base = probe;
            span -= half + 1;
        } else {
            span = half;
        }
    }
    return compare(base) == 0 ? base : not_found;
}

} // namespace

uint64_t search_line_plain(const record_index& index, const char* line) {
    return probe_sequence(index.count,
                          [&](uint64_t i) { return compare_line(line, index.items[i].entry); });
}

namespace {

int compare_probe(const record_index& index, const line_probe& probe, const char* line,
                  uint64_t i) {
    const uint64_t key = id_key(index.items[i].key);
    if (probe.key != key) return probe.key < key ? -1 : 1;
    return compare_line(line, index.items[i].entry);
}

// Where the probe sequence ends when the entries [first, past) match the line, those before
// them are smaller and those after them greater: the sorted order makes every comparison
// of a line follow from where its matches lie.
uint64_t probe_outcome(uint64_t count, uint64_t first, uint64_t past) {
    return probe_sequence(count, [&](uint64_t i) { return i < first ? 1 : i >= past ? -1 : 0; });
}

// The first position in [0, count] at or after which `beyond` is false, searched outwards
// from `from` with doubling steps; `beyond` must hold for a prefix of the positions only.
template <typename Beyond> uint64_t gallop(uint64_t count, uint64_t from, Beyond beyond) {
    uint64_t low,
        high; // beyond(low - 1) holds (or low is 0); beyond(high) fails (or high is count)
    if (from < count && beyond(from)) {
        uint64_t step = 1;
        low = from + 1;
        while (low + step - 1 < count && beyond(low + step - 1)) {
            low += step;
            step *= 2;
        }
        high = low + step - 1 < count ? low + step - 1 : count;
    } else {
        uint64_t step = 1;
        high = from < count ? from : count;
        while (high >= step && !beyond(high - step)) {
            high -= step;
            step *= 2;
        }
        low = high >= step ? high - step + 1 : 0;
    }
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (beyond(mid)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// Lines and entries are met in an order that no cache foresees, so each is asked for this
// many steps before it is needed.
constexpr uint64_t lookahead = 16;

// What the queries ahead will read is asked for in two steps, since each address comes from
// memory that is itself not yet cached: query k + 2 * lookahead has its line slot and the index
// item where its key alone places it fetched; query k + lookahead, its line and that item's
// text. `scouts` keeps the placed items of the queries in between.
struct query_prefetch {
    static constexpr uint64_t ring = 2 * lookahead;
    uint64_t scouts[ring];
    uint64_t scout; // where the key of the latest query placed it
};

void prefetch_query(const record_index& index, const uint64_t* lines, const index_item* order,
                    uint64_t k, uint64_t n, query_prefetch* ahead) {
    const uint64_t far = k + 2 * lookahead, near = k + lookahead;
    if (far < n) {
        __builtin_prefetch(&lines[reinterpret_cast<uint64_t>(order[far].entry)]);
        const uint64_t key = order[far].key;
        ahead->scout = gallop(index.count, ahead->scout,
                              [&](uint64_t at) { return id_key(index.items[at].key) < key; });
        ahead->scouts[far % query_prefetch::ring] = ahead->scout;
        if (ahead->scout < index.count) __builtin_prefetch(&index.items[ahead->scout]);
    }
    if (near < n && k >= lookahead) {
        __builtin_prefetch(
            reinterpret_cast<const char*>(lines[reinterpret_cast<uint64_t>(order[near].entry)]));
        const uint64_t scout = ahead->scouts[near % query_prefetch::ring];
        if (scout < index.count) __builtin_prefetch(index.items[scout].entry);
    }
}

void prefetch_record(const uint64_t* entry_of_line, uint64_t i, uint64_t n) {
    if (i + lookahead < n && entry_of_line[i + lookahead] != 0) {
        const char* marker = reinterpret_cast<const char*>(entry_of_line[i + lookahead]) - 1;
        __builtin_prefetch(marker);
        __builtin_prefetch(marker + 64);
    }
}

} // namespace

uint64_t search_line(const record_index& index, const char* line) {
    if (index.count == 0) return not_found;
    const line_probe probe = probe_for(index, line);
    if (probe.uniform) return probe_sequence(index.count, [&](uint64_t) { return probe.order; });
    return probe_sequence(index.count,
                          [&](uint64_t i) { return compare_probe(index, probe, line, i); });
}

bool search_lines(const record_index& index, uint64_t* lines, uint64_t n) {
    const uint64_t count = index.count;
    if (count == 0) {
        std::fill(lines, lines + n, not_found);
        return true;
    }
    index_item* order = static_cast<index_item*>(malloc(n * sizeof(index_item) + 1));
    if (order == nullptr) return false;
    for (uint64_t i = 0; i < n; ++i) {
        const line_probe probe = probe_for(index, reinterpret_cast<const char*>(lines[i]));
        order[i] = {probe.key, reinterpret_cast<const char*>(i)};
    }
    if (!sort_by_key(order, n)) {
        free(order);
        return false;
    }
    uint64_t from = 0;
    query_prefetch ahead{};
    for (uint64_t k = 0; k < n; ++k) {
        prefetch_query(index, lines, order, k, n, &ahead);
        const uint64_t i = reinterpret_cast<uint64_t>(order[k].entry);
        const char* line = reinterpret_cast<const char*>(lines[i]);
        const line_probe probe = probe_for(index, line);
        if (probe.uniform) {
            lines[i] = probe.order > 0   ? probe_outcome(count, count, count)
                       : probe.order < 0 ? probe_outcome(count, 0, 0)
                                         : probe_outcome(count, 0, count);
            continue;
        }
        const uint64_t first = gallop(
            count, from, [&](uint64_t at) { return compare_probe(index, probe, line, at) > 0; });
        const uint64_t past = gallop(
            count, first, [&](uint64_t at) { return compare_probe(index, probe, line, at) >= 0; });
        lines[i] = probe_outcome(count, first, past);
        from = first;
    }
    free(order);
    return true;
}

namespace {

// A line's byte in the order of record IDs, doubled so that the zero byte (above an entry's
// end of text, below every other byte) and the end of the ID (TAB or LF, between the bytes 8
// and 11) keep their places among the bytes.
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

// The lines sorted by ID after the shared prefix: `key` is each line's key and `entry` its
// number in the list; lines of equal keys are ordered by the rest of their IDs.
bool sort_lines_by_id(index_item* order, uint64_t m, const uint64_t* lines, uint64_t skip) {
    if (!sort_by_key(order, m)) return false;
    const auto text = [&](const index_item& item) {
        return reinterpret_cast<const char*>(lines[reinterpret_cast<uint64_t>(item.entry)]) + skip;
    };
    for (uint64_t i = 0, j; i < m; i = j) {
        for (j = i + 1; j < m && order[j].key == order[i].key;)
            ++j;
        if (j - i > 1)
            std::sort(order + i, order + j, [&](const index_item& a, const index_item& b) {
                return compare_line_ids(text(a), text(b)) < 0;
            });
    }
    return true;
}

// The first of keys[0..n) not below each of wanted[0..batch), for a batch of independent
// searches run in step: every search takes the same number of halvings, and the batch keeps
// that many loads in flight instead of one.
constexpr unsigned rank_batch = 16;

void lower_bounds(const uint64_t* keys, uint64_t n, const uint64_t* wanted, uint64_t* found) {
    if (n == 0) {
        std::fill(found, found + rank_batch, 0);
        return;
    }
    uint64_t base[rank_batch] = {};
    for (; n > 1; n -= n / 2) {
        const uint64_t half = n / 2;
        for (unsigned b = 0; b < rank_batch; ++b)
            base[b] = keys[base[b] + half] < wanted[b] ? base[b] + half : base[b];
    }
    for (unsigned b = 0; b < rank_batch; ++b)
        found[b] = base[b] + (keys[base[b]] < wanted[b]);
}

// The sorted lines as the ranking reads them: each distinct key once, where its lines start,
// and the lines' texts after the shared prefix.
struct ranked_lines {
    uint64_t* keys;       // distinct keys, ascending
    uint64_t* key_starts; // key_count + 1 positions into texts
    const char** texts;   // m lines in ID order
    uint64_t key_count;
    uint64_t m;
};

bool rank_table(const index_item* order, uint64_t m, const uint64_t* lines, uint64_t skip,
                ranked_lines* r) {
    r->keys = static_cast<uint64_t*>(malloc(m * sizeof(uint64_t) + 1));
    r->key_starts = static_cast<uint64_t*>(malloc((m + 1) * sizeof(uint64_t)));
    r->texts = static_cast<const char**>(malloc(m * sizeof(const char*) + 1));
    if (r->keys == nullptr || r->key_starts == nullptr || r->texts == nullptr) return false;
    r->key_count = 0;
    r->m = m;
    for (uint64_t j = 0; j < m; ++j) {
        r->texts[j] =
            reinterpret_cast<const char*>(lines[reinterpret_cast<uint64_t>(order[j].entry)]) + skip;
        if (j == 0 || order[j].key != order[j - 1].key) {
            r->keys[r->key_count] = order[j].key;
            r->key_starts[r->key_count++] = j;
        }
    }
    r->key_starts[r->key_count] = m;
    return true;
}

void free_rank_table(ranked_lines* r) {
    free(r->keys);
    free(r->key_starts);
    free(r->texts);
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
    const uint64_t matching =
        first_line(r, low, high, [&](const char* line) { return compare_line(line, entry) >= 0; });
    const uint64_t above = first_line(
        r, matching, high, [&](const char* line) { return compare_line(line, entry) > 0; });
    return {matching, above};
}

struct match_list {
    index_item* items; // key: the first line with the entry's ID
    uint64_t count;
    uint64_t capacity;
};

bool add_match(match_list* matches, uint64_t line, const char* entry) {
    if (matches->count == matches->capacity) {
        const uint64_t wanted = matches->capacity == 0 ? 64 : matches->capacity * 2;
        void* grown = realloc(matches->items, wanted * sizeof(index_item));
        if (grown == nullptr) return false;
        matches->items = static_cast<index_item*>(grown);
        matches->capacity = wanted;
    }
    matches->items[matches->count++] = {line, entry};
    return true;
}

// Counts, for every line, the entries whose first greater line it is, and gathers the
// entries that match a line.
bool place_entries(const record_index& index, const ranked_lines& r, uint64_t* above,
                   match_list* matches) {
    const uint64_t skip = index.key_offset;
    uint64_t keys[rank_batch] = {}, found[rank_batch];
    for (uint64_t first = 0; first < index.count; first += rank_batch) {
        const uint64_t batch = std::min<uint64_t>(rank_batch, index.count - first);
        for (unsigned b = 0; b < batch; ++b)
            keys[b] = id_key(index.items[first + b].key);
        lower_bounds(r.keys, r.key_count, keys, found);
        // Where many IDs share a key, entries are compared in their text, which has long left
        // the cache by now; the next batch's texts are asked for while this one is placed.
        for (uint64_t b = first + rank_batch; b < first + 2 * rank_batch && b < index.count; ++b)
            __builtin_prefetch(index.items[b].entry + skip);
        for (unsigned b = 0; b < batch; ++b) {
            const char* entry = index.items[first + b].entry;
            const entry_place place = place_entry(r, found[b], keys[b], entry + skip);
            ++above[place.above];
            if (place.matching < place.above && !add_match(matches, place.matching, entry))
                return false;
        }
    }
    return true;
}

// Puts the entries that share one ID into the order of the sorted index.
bool order_matches(text_view input, uint64_t key_offset, index_item* run, uint64_t k) {
    if (k < 2) return true;
    const char* const end = input.data + input.size;
    for (uint64_t i = 0; i < k; ++i)
        run[i].key = text_key(run[i].entry + key_offset, end);
    return sort_entries(input, run, k, key_offset);
}

// Every line of the same ID sees the entries below it and those it matches at the same
// places of the sorted index, and so the probe sequence end at the same entry.
bool resolve_lines(text_view input, const record_index& index, const ranked_lines& r,
                   const index_item* order, const uint64_t* above, match_list* matches,
                   uint64_t* lines) {
    if (!sort_by_key(matches->items, matches->count)) return false;
    uint64_t below = 0, next_match = 0;
    for (uint64_t j = 0, group_end; j < r.m; j = group_end) {
        for (group_end = j + 1;
             group_end < r.m && compare_line_ids(r.texts[j], r.texts[group_end]) == 0;)
            ++group_end;
        below += above[j]; // no entry lies above one line of an ID and below the next
        index_item* run = matches->items + next_match;
        uint64_t k = 0;
        while (next_match + k < matches->count && run[k].key == j)
            ++k;
        next_match += k;
        if (!order_matches(input, index.key_offset, run, k)) return false;
        const uint64_t found = k == 0 ? not_found : probe_outcome(index.count, below, below + k);
        for (uint64_t g = j; g < group_end; ++g)
            lines[reinterpret_cast<uint64_t>(order[g].entry)] =
                found == not_found ? 0 : reinterpret_cast<uint64_t>(run[found - below].entry);
    }
    return true;
}

// Lines that the shared prefix decides are not found and are set to 0, save those whose ID
// every entry has: *all_match tells of them. The others go to `order` with their keys.
uint64_t set_aside_decided_lines(const record_index& index, uint64_t* lines, uint64_t n,
                                 index_item* order, bool* all_match) {
    uint64_t m = 0;
    *all_match = false;
    for (uint64_t i = 0; i < n; ++i) {
        const line_probe probe = probe_for(index, reinterpret_cast<const char*>(lines[i]));
        if (!probe.uniform) {
            order[m++] = {probe.key, reinterpret_cast<const char*>(i)};
        } else if (probe.order == 0) {
            *all_match = true;
        } else {
            lines[i] = 0;
        }
    }
    return m;
}

// Only the sorted index knows which entry a line that matches every entry finds.
bool search_sorted(text_view input, record_index* index, uint64_t* lines, uint64_t n) {
    if (!index_sort(input, index)) return false;
    for (uint64_t i = 0; i < n; ++i) {
        if (lines[i] == 0) continue;
        const uint64_t found = search_line(*index, reinterpret_cast<const char*>(lines[i]));
        lines[i] = found == not_found ? 0 : reinterpret_cast<uint64_t>(index->items[found].entry);
    }
    return true;
}

bool rank_sorted_lines(text_view input, const record_index& index, const index_item* order,
                       uint64_t m, uint64_t* lines) {
    ranked_lines r{};
    match_list matches{nullptr, 0, 0};
    uint64_t* above = static_cast<uint64_t*>(calloc(m + 1, sizeof(uint64_t)));
    const bool done = above != nullptr && rank_table(order, m, lines, index.key_offset, &r) &&
                      place_entries(index, r, above, &matches) &&
                      resolve_lines(input, index, r, order, above, &matches, lines);
    free(above);
    free(matches.items);
    free_rank_table(&r);
    return done;
}

} // namespace

bool rank_lines(text_view input, record_index* index, uint64_t* lines, uint64_t n) {
    if (index->count == 0) {
        std::fill(lines, lines + n, 0);
        return true;
    }
    index_item* order = static_cast<index_item*>(malloc(n * sizeof(index_item) + 1));
    if (order == nullptr) return false;
    bool all_match = false;
    const uint64_t m = set_aside_decided_lines(*index, lines, n, order, &all_match);
    const bool done = all_match ? search_sorted(input, index, lines, n)
                                : sort_lines_by_id(order, m, lines, index->key_offset) &&
                                      rank_sorted_lines(input, *index, order, m, lines);
    free(order);
    return done;
}

namespace {

const char* next_line(const char* line, const char* list_end) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', list_end - line));
    return line_end == nullptr ? list_end : line_end + 1;
}

// The list's lines, each a position in the list view; the list ends at the end of the view
// or at a zero byte where a line would start.
uint64_t* collect_lines(text_view list, uint64_t* n) {
    const char* const list_end = list.data + list.size;
    uint64_t lines = 0;
    for (const char* line = list.data; line < list_end && *line != 0;
         line = next_line(line, list_end))
        ++lines;
    uint64_t* starts = static_cast<uint64_t*>(malloc(lines * sizeof(uint64_t) + 1));
    if (starts == nullptr) return nullptr;
    uint64_t i = 0;
    for (const char* line = list.data; i < lines; line = next_line(line, list_end))
        starts[i++] = reinterpret_cast<uint64_t>(line);
    *n = lines;
    return starts;
}

} // namespace

namespace {

// Ranking costs one search of the lines' keys per entry, which grows with the list; sorting
// costs a few passes over the index and one search of it per line. Measured on 4 and on 12
// million records, ranking was the faster up to lists of about a fortieth of the index.
constexpr uint64_t rank_list_share = 32;

// A record whose marker starts a line is linear FASTA only when a header, or the end of the
// text, follows its two lines. A marker inside a line gives no such promise.
bool runs_on(text_view input, const record_extent& record) {
    const char* const after = record.start + record.size;
    const bool starts_line = record.start == input.data || record.start[-1] == '\n';
    return starts_line && record.missing_lfs == 0 && after < input.data + input.size &&
           *after != '>';
}

bool find_entries(text_view input, record_index* index, uint64_t* lines, uint64_t n,
                  lookup_method method) {
    if (method == lookup_method::by_size)
        method =
            n * rank_list_share <= index->count ? lookup_method::by_rank : lookup_method::by_sort;
    if (method == lookup_method::by_rank) return rank_lines(input, index, lines, n);
    if (!index_sort(input, index) || !search_lines(*index, lines, n)) return false;
    for (uint64_t i = 0; i < n; ++i) {
        if (i + lookahead < n && lines[i + lookahead] != not_found)
            __builtin_prefetch(&index->items[lines[i + lookahead]]);
        lines[i] =
            lines[i] == not_found ? 0 : reinterpret_cast<uint64_t>(index->items[lines[i]].entry);
    }
    return true;
}

} // namespace

bool filter_list(filter_summary* result, text_view input, record_index* index, text_view list,
                 out_stream* table, out_stream* filtered, lookup_method method) {
    uint64_t n = 0;
    uint64_t* entry_of_line = collect_lines(list, &n);
    if (entry_of_line == nullptr || !find_entries(input, index, entry_of_line, n, method)) {
        free(entry_of_line);
        return false;
    }
    filter_summary summary{0, 0, index->stopped_at_zero};
    const char* const input_end = input.data + input.size;
    const char* const list_end = list.data + list.size;
    const char* line = list.data;
    for (uint64_t i = 0; i < n; ++i, line = next_line(line, list_end)) {
        prefetch_record(entry_of_line, i, n);
        if (entry_of_line[i] == 0) {
            ++summary.skipped;
        } else {
            const record_extent record =
                record_at(reinterpret_cast<const char*>(entry_of_line[i]), input_end);
            summary.questionable = summary.questionable || runs_on(input, record);
            out_write(filtered, record.start, record.size);
            for (unsigned lf = 0; lf < record.missing_lfs; ++lf)
                out_byte(filtered, '\n');
            out_write(table, line, static_cast<size_t>(id_end(line) - line));
            out_length_row_end(table, sequence_length(record));
            ++summary.written;
        }
    }
    free(entry_of_line);
    *result = summary;
    return true;
}

} // namespace qrix
