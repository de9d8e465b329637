#include "batch_lookup.h"

#include <algorithm>

#include "line_search.h"
#include "lookup_array.h"

namespace qrix {
namespace {

// The first position in [0, count] at or after which `beyond` is false, searched outwards
// from `from` with doubling steps; `beyond` must hold for a prefix of the positions only.
template <typename Beyond> uint64_t gallop(uint64_t count, uint64_t from, Beyond beyond) {
    // beyond(low - 1) holds (or low is 0); beyond(high) fails (or high is count).
    uint64_t low, high;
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
// memory that is itself not yet cached: query k + 2 * lookahead has the index item where its
// key alone places it fetched; query k + lookahead, its line and that item's text. `scouts`
// keeps the placed items of the queries in between.
struct query_prefetch {
    static constexpr uint64_t ring = 2 * lookahead;
    uint64_t scouts[ring];
    uint64_t scout; // where the key of the latest query placed it
};

void prefetch_query(const record_index& index, const query* order, uint64_t k, uint64_t n,
                    query_prefetch* ahead) {
    const uint64_t far = k + 2 * lookahead, near = k + lookahead;
    if (far < n) {
        const uint64_t key = order[far].key;
        ahead->scout = gallop(index.count, ahead->scout,
                              [&](uint64_t at) { return id_key(index.items[at].key) < key; });
        ahead->scouts[far % query_prefetch::ring] = ahead->scout;
        if (ahead->scout < index.count) __builtin_prefetch(&index.items[ahead->scout]);
    }
    if (near < n && k >= lookahead) {
        __builtin_prefetch(order[near].line);
        const uint64_t scout = ahead->scouts[near % query_prefetch::ring];
        if (scout < index.count) __builtin_prefetch(index.items[scout].entry);
    }
}

uint64_t uniform_outcome(uint64_t count, int order) {
    return order > 0   ? probe_outcome(count, count, count)
           : order < 0 ? probe_outcome(count, 0, 0)
                       : probe_outcome(count, 0, count);
}

} // namespace

bool search_lines(const record_index& index, const char* const* lines, uint64_t n,
                  const char** entry_of_line) {
    const uint64_t count = index.count;
    if (count == 0) {
        std::fill(entry_of_line, entry_of_line + n, nullptr);
        return true;
    }
    owned_array<query> order = allocate_array<query>(n);
    if (order == nullptr) return false;
    for (uint64_t i = 0; i < n; ++i)
        order[i] = {lines[i], probe_for(index, lines[i]).key, i};
    if (!sort_queries(order.get(), n)) return false;
    uint64_t from = 0;
    query_prefetch ahead{};
    for (uint64_t k = 0; k < n; ++k) {
        prefetch_query(index, order.get(), k, n, &ahead);
        const query& q = order[k];
        const line_probe probe = probe_for(index, q.line);
        uint64_t found;
        if (probe.uniform) {
            found = uniform_outcome(count, probe.order);
        } else {
            const auto above = [&](uint64_t at) {
                return compare_probe(index, probe, q.line, at) > 0;
            };
            const auto not_below = [&](uint64_t at) {
                return compare_probe(index, probe, q.line, at) >= 0;
            };
            const uint64_t first = gallop(count, from, above);
            found = probe_outcome(count, first, gallop(count, first, not_below));
            from = first;
        }
        entry_of_line[q.position] = found == not_found ? nullptr : index.items[found].entry;
    }
    return true;
}

} // namespace qrix
