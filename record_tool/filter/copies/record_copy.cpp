#include "record_copy.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/pages.h"
#include "filter_policy.h"
#include "line_search.h"
#include "lookup_array.h"
#include "radix_sort.h"
#include "read_advice.h"
#include "record_index.h"
#include "record_store.h"

namespace qrix {
namespace {

// A line that found a record, as the sweep in file order takes it.
struct found_line {
    const char* entry;
    uint32_t position;
};

// One distinct record found, its extent's fields in one block of 32 bytes, and where the
// current band holds its copy: an arena is at most largest_arena_bytes.
struct found_record {
    const char* start; // the marker
    uint64_t size;
    uint64_t header_size;
    uint32_t arena_at;
    uint8_t missing_lfs;
    bool in_arena;
    bool runs_on; // not linear FASTA (see record_runs_on), known from the first sweep
};

static_assert(largest_arena_bytes <= UINT32_MAX);
// What the plan holds of a line at most, the record it found counted as its own: while the
// records are set up, the line's record number, its place in file order and its record's
// start; then its record number and its record, with the bands' two numbers.
static_assert(sizeof(uint32_t) + sizeof(found_line) + sizeof(const char*) <= ranked_bytes_per_line);
static_assert(3 * sizeof(uint32_t) + sizeof(found_record) <= ranked_bytes_per_line);

record_extent extent_of(const found_record& r) {
    return {r.start, r.size, r.header_size, r.missing_lfs};
}

void set_extent(found_record* r, const record_extent& e) {
    r->start = e.start;
    r->size = e.size;
    r->header_size = e.header_size;
    r->missing_lfs = static_cast<uint8_t>(e.missing_lfs);
}

constexpr uint32_t no_band = UINT32_MAX;

// Records ahead of the sweep are asked for in batches this many records ahead: one round of
// calls per batch, and a batch of a few megabytes is read in well before the sweep gets there.
constexpr uint64_t advice_batch = 2048;
// The reach asked for of a record whose size is not yet known: two pages, the whole of most
// protein and read records; the rest of a longer one is read as it is copied.
constexpr uint64_t unknown_reach = 8 << 10;

// Everything the sweeps work from: the distinct records in file order, and which one each
// found line gets.
struct copy_plan {
    text_view input;
    owned_array<found_record> records; // in increasing file position
    owned_array<uint32_t> record_of_line;
    uint64_t record_count = 0;
};

// The found lines of entry_of_line[0..n), `found` of them, sorted by entry.
owned_array<found_line> lines_in_file_order(text_view input, const char* const* entry_of_line,
                                            uint64_t n, uint64_t found) {
    owned_array<found_line> by_file = allocate_array<found_line>(found);
    if (by_file == nullptr) return nullptr;
    for (uint64_t i = 0, k = 0; i < n; ++i)
        if (entry_of_line[i] != nullptr)
            by_file[k++] = {entry_of_line[i], static_cast<uint32_t>(i)};
    const auto offset = [&](const found_line& f) {
        return static_cast<uint64_t>(f.entry - input.data);
    };
    if (!radix_sort_by(by_file.get(), found, offset)) return nullptr;
    return by_file;
}

// Numbers the distinct entries of by_file[0..found) in file order, for every line that found
// one, into the plan; the distinct entries' markers into starts.
void number_records(const found_line* by_file, uint64_t found, const char** starts,
                    copy_plan* plan) {
    static_cast<void>(for_each_run(
        by_file, found, [](const found_line& a, const found_line& b) { return a.entry == b.entry; },
        [&](uint64_t first, uint64_t count) {
            starts[plan->record_count] = by_file[first].entry - 1;
            for (uint64_t k = first; k < first + count; ++k)
                plan->record_of_line[by_file[k].position] =
                    static_cast<uint32_t>(plan->record_count);
            ++plan->record_count;
            return true;
        }));
}

// Sorts the found lines by entry and numbers the distinct entries in file order. The sorted
// lines are let go before the records are taken, which are twice their size.
[[nodiscard]] bool plan_records(text_view input, const char* const* entry_of_line, uint64_t n,
                                copy_plan* plan) {
    plan->input = input;
    uint64_t found = 0;
    for (uint64_t i = 0; i < n; ++i)
        found += entry_of_line[i] != nullptr;
    plan->record_of_line = allocate_array<uint32_t>(n);
    if (plan->record_of_line == nullptr) return false;
    owned_array<found_line> by_file = lines_in_file_order(input, entry_of_line, n, found);
    if (by_file == nullptr) return false;
    uint64_t distinct = 0;
    for (uint64_t k = 0; k < found; ++k)
        distinct += k == 0 || by_file[k].entry != by_file[k - 1].entry;
    owned_array<const char*> starts = allocate_array<const char*>(distinct);
    if (starts == nullptr) return false;
    number_records(by_file.get(), found, starts.get(), plan);
    by_file = nullptr;
    plan->records = allocate_array<found_record>(distinct);
    if (plan->records == nullptr) return false;
    // The extent is found in the first sweep, where the record is read anyway.
    for (uint64_t d = 0; d < distinct; ++d)
        plan->records[d] = {starts[d], 0, 0, 0, 0, false, false};
    return true;
}

// Asks the kernel to read ahead the records order[from..to) (numbers into plan.records), each
// from its marker through its known size or unknown_reach.
void advise_records(const copy_plan& plan, const uint32_t* order, uint64_t from, uint64_t to,
                    bool sizes_known) {
    const char* const view_end = plan.input.data + plan.input.size;
    read_advice advice;
    for (uint64_t k = from; k < to; ++k) {
        const found_record& r = plan.records[order == nullptr ? k : order[k]];
        const uint64_t reach = sizes_known ? r.size : unknown_reach;
        const uint64_t room = static_cast<uint64_t>(view_end - r.start);
        advice.add(r.start, r.start + std::min(reach, room));
    }
}

// A sweep over records order[0..count) in file order, reading each ahead of time.
template <typename Visit>
void sweep(copy_plan* plan, const uint32_t* order, uint64_t count, bool sizes_known, Visit visit) {
    base::passed_pages passed = passed_pages_of(plan->input);
    for (uint64_t k = 0; k < count; ++k) {
        found_record& r = plan->records[order == nullptr ? k : order[k]];
        advise_window_ahead(k, count, advice_batch, [&](uint64_t from, uint64_t to) {
            advise_records(*plan, order, from, to, sizes_known);
        });
        if (k % advice_batch == 0) passed.pass(r.start);
        visit(r);
    }
}

struct arena {
    char* bytes;
    uint64_t capacity;
    uint64_t used;
};

record_copy copy_of(const record_extent& e, const char* from, bool runs_on) {
    return {from, e.size, e.header_size, e.missing_lfs, runs_on};
}

void keep(arena* a, found_record* r) {
    r->in_arena = a->capacity - a->used >= r->size;
    if (!r->in_arena) return;
    std::memcpy(a->bytes + a->used, r->start, r->size);
    r->arena_at = static_cast<uint32_t>(a->used);
    a->used += r->size;
}

// Sizes every record by its span to the next record found, or to the view's end: no record
// is larger. The first band is planned on these spans.
void estimate_sizes(copy_plan* plan) {
    const char* const end = plan->input.data + plan->input.size;
    for (uint64_t d = 0; d < plan->record_count; ++d) {
        found_record& e = plan->records[d];
        const char* stop = d + 1 < plan->record_count ? plan->records[d + 1].start : end;
        e.size = static_cast<uint64_t>(stop - e.start);
    }
}

// The first sweep: every record's extent, and copies of the records marked in_arena (the
// first band, planned on the spans). False when they turned out not to fit after all.
bool first_sweep(copy_plan* plan, arena* a) {
    const char* const end = plan->input.data + plan->input.size;
    bool all_kept = true;
    a->used = 0;
    sweep(plan, nullptr, plan->record_count, false, [&](found_record& r) {
        set_extent(&r, record_at(r.start + 1, end));
        r.runs_on = record_runs_on(plan->input, extent_of(r));
        if (!r.in_arena) return;
        keep(a, &r);
        all_kept = all_kept && r.in_arena;
    });
    return all_kept;
}

void write_line(const copy_plan& plan, const arena& a, const char* line, const char* entry,
                uint64_t position, const record_sink& sink) {
    if (entry == nullptr) {
        sink_skip(sink);
        return;
    }
    const found_record& r = plan.records[plan.record_of_line[position]];
    const char* from = r.in_arena ? a.bytes + r.arena_at : r.start;
    sink_write(sink, line, copy_of(extent_of(r), from, r.runs_on));
}

// The lines from `first` on whose distinct records fit the arena together (at least one
// line), their records' numbers gathered in members. Returns the band's end.
uint64_t plan_band(copy_plan* plan, const char* const* entry_of_line, uint64_t n, uint64_t first,
                   uint32_t band, uint64_t capacity, uint32_t* band_of_record, uint32_t* members,
                   uint64_t* member_count) {
    uint64_t used = 0, past = first;
    *member_count = 0;
    for (; past < n; ++past) {
        if (entry_of_line[past] == nullptr) continue;
        const uint32_t d = plan->record_of_line[past];
        if (band_of_record[d] == band) continue;
        const uint64_t size = plan->records[d].size;
        if (capacity - used < size) {
            if (*member_count > 0) break;
            // Larger than the arena: written on its own, straight from the input.
            band_of_record[d] = band;
            plan->records[d].in_arena = false;
            return past + 1;
        }
        band_of_record[d] = band;
        members[(*member_count)++] = d;
        used += size;
    }
    return past;
}

void fill_band(copy_plan* plan, arena* a, uint32_t* members, uint64_t count) {
    a->used = 0;
    sweep(plan, members, count, true, [&](found_record& r) {
        keep(a, &r);
        assert(r.in_arena);
    });
}

} // namespace

// The plain copy, for an input in memory: each record straight from the view, in list order.
void copy_from_view(text_view input, const char* const* lines, const char* const* entry_of_line,
                    uint64_t n, const record_sink& sink) {
    constexpr uint64_t lookahead = 16; // list order is an order that no cache foresees
    const char* const end = input.data + input.size;
    for (uint64_t i = 0; i < n; ++i) {
        if (i + lookahead < n && entry_of_line[i + lookahead] != nullptr) {
            __builtin_prefetch(entry_of_line[i + lookahead] - 1);
            __builtin_prefetch(entry_of_line[i + lookahead] + 63);
        }
        if (entry_of_line[i] == nullptr) {
            sink_skip(sink);
            continue;
        }
        const record_extent record = record_at(entry_of_line[i], end);
        sink_write(sink, lines[i], copy_of(record, record.start, record_runs_on(input, record)));
    }
}

namespace {

// The first sweep over the store instead of the input: each record found gets its extent in
// the store, whose records are those found and others, in the same order, and the records
// marked in_arena are kept. Later sweeps read the store.
bool store_sweep(copy_plan* plan, const record_store& store, arena* a) {
    const char* at = store_view(store).data;
    [[maybe_unused]] const char* const end = at + store_view(store).size;
    base::passed_pages passed = passed_pages_of(store_view(store));
    bool all_kept = true;
    a->used = 0;
    for (uint64_t d = 0; d < plan->record_count; ++d) {
        found_record& r = plan->records[d];
        stored_head head;
        for (;; at += sizeof head + head.size) {
            assert(at + sizeof head <= end);
            std::memcpy(&head, at, sizeof head);
            if (plan->input.data + head.name == r.start + 1) break;
        }
        set_extent(&r, {at + sizeof head, head.size, head.header_size, head.missing_lfs});
        at += sizeof head + head.size;
        r.runs_on = head.runs_on != 0;
        if (d % advice_batch == 0) passed.pass(r.start);
        if (!r.in_arena) continue;
        keep(a, &r);
        all_kept = all_kept && r.in_arena;
    }
    assert(at <= end);
    plan->input = store_view(store);
    return all_kept;
}

// The copies in file order, band by band. The first band is planned on the records' spans and
// filled by first_sweep_of, which finds every record's extent; when they turn out too large
// for it, every band is planned on the real sizes.
template <typename FirstSweep>
[[nodiscard]] bool copy_in_bands(copy_plan* plan, arena* a, const char* const* lines,
                                 const char* const* entry_of_line, uint64_t n,
                                 const record_sink& sink, FirstSweep first_sweep_of) {
    owned_array<uint32_t> band_of_record = allocate_array<uint32_t>(plan->record_count);
    owned_array<uint32_t> members = allocate_array<uint32_t>(plan->record_count);
    if (band_of_record == nullptr || members == nullptr) return false;
    const auto no_bands = [&] {
        std::fill(band_of_record.get(), band_of_record.get() + plan->record_count, no_band);
    };
    no_bands();
    estimate_sizes(plan);
    uint64_t count = 0;
    uint64_t first = plan_band(plan, entry_of_line, n, 0, 0, a->capacity, band_of_record.get(),
                               members.get(), &count);
    for (uint64_t k = 0; k < count; ++k)
        plan->records[members[k]].in_arena = true;
    if (first_sweep_of(plan, a)) {
        for (uint64_t i = 0; i < first; ++i)
            write_line(*plan, *a, lines[i], entry_of_line[i], i, sink);
    } else {
        no_bands();
        first = 0;
    }
    for (uint32_t band = 1; first < n; ++band) {
        const uint64_t past = plan_band(plan, entry_of_line, n, first, band, a->capacity,
                                        band_of_record.get(), members.get(), &count);
        // Record numbers run in file order.
        std::sort(members.get(), members.get() + count);
        fill_band(plan, a, members.get(), count);
        for (uint64_t i = first; i < past; ++i)
            write_line(*plan, *a, lines[i], entry_of_line[i], i, sink);
        first = past;
    }
    return true;
}

} // namespace

bool copy_in_file_order(text_view input, const char* const* lines, const char* const* entry_of_line,
                        uint64_t n, uint64_t arena_bytes, const record_sink& sink) {
    assert(arena_bytes > 0);
    copy_plan plan;
    if (!plan_records(input, entry_of_line, n, &plan)) return false;
    const owned_array<char> bytes = allocate_array<char>(arena_bytes);
    if (bytes == nullptr) return false;
    arena a{bytes.get(), arena_bytes, 0};
    return copy_in_bands(&plan, &a, lines, entry_of_line, n, sink, first_sweep);
}

bool copy_stored_records(text_view input, const record_store& store, const char* const* lines,
                         const char* const* entry_of_line, uint64_t n, const record_sink& sink) {
    assert(store_finished(store));
    copy_plan plan;
    if (!plan_records(input, entry_of_line, n, &plan)) return false;
    if (store_in_memory(store)) {
        arena none{nullptr, 0, 0};
        static_cast<void>(store_sweep(&plan, store, &none));
        for (uint64_t i = 0; i < n; ++i)
            write_line(plan, none, lines[i], entry_of_line[i], i, sink);
        return true;
    }
    arena a{store_block(store), store_capacity(store), 0};
    return copy_in_bands(&plan, &a, lines, entry_of_line, n, sink,
                         [&](copy_plan* p, arena* kept) { return store_sweep(p, store, kept); });
}

} // namespace qrix
