#include "list_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

void prefetch_record(const record_index& index, const uint64_t* found_of_line, uint64_t i,
                     uint64_t n) {
    if (i + 2 * lookahead < n && found_of_line[i + 2 * lookahead] != not_found)
        __builtin_prefetch(&index.items[found_of_line[i + 2 * lookahead]]);
    if (i + lookahead < n && found_of_line[i + lookahead] != not_found) {
        const char* marker = index.items[found_of_line[i + lookahead]].entry - 1;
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

bool filter_list(filter_summary* result, text_view input, const record_index& index, text_view list,
                 out_stream* table, out_stream* filtered) {
    uint64_t n = 0;
    uint64_t* found_of_line = collect_lines(list, &n);
    if (found_of_line == nullptr || !search_lines(index, found_of_line, n)) {
        free(found_of_line);
        return false;
    }
    filter_summary summary{0, 0};
    const char* const input_end = input.data + input.size;
    const char* const list_end = list.data + list.size;
    const char* line = list.data;
    for (uint64_t i = 0; i < n; ++i, line = next_line(line, list_end)) {
        prefetch_record(index, found_of_line, i, n);
        const uint64_t found = found_of_line[i];
        if (found == not_found) {
            ++summary.skipped;
        } else {
            const record_extent record = record_at(index.items[found].entry, input_end);
            out_write(filtered, record.start, record.size);
            for (unsigned i = 0; i < record.missing_lfs; ++i)
                out_byte(filtered, '\n');
            out_write(table, line, static_cast<size_t>(id_end(line) - line));
            out_length_row_end(table, sequence_length(record));
            ++summary.written;
        }
    }
    free(found_of_line);
    *result = summary;
    return true;
}
