#include "list_lookup.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "lookup_array.h"
#include "memory_room.h"

namespace qrix {
namespace {

const char* next_line(const char* line, const char* list_end) {
    const char* line_end = static_cast<const char*>(std::memchr(line, '\n', list_end - line));
    return line_end == nullptr ? list_end : line_end + 1;
}

// The list's lines, each where it starts in the list view; the list ends at the end of the
// view or at a zero byte where a line would start. Null when memory runs out.
owned_array<const char*> collect_lines(text_view list, uint64_t* n) {
    const char* const list_end = list.data + list.size;
    uint64_t lines = 0;
    for (const char* line = list.data; line < list_end && *line != 0;
         line = next_line(line, list_end))
        ++lines;
    owned_array<const char*> starts = allocate_array<const char*>(lines);
    if (starts == nullptr) return nullptr;
    const char* line = list.data;
    for (uint64_t i = 0; i < lines; ++i, line = next_line(line, list_end))
        starts[i] = line;
    *n = lines;
    return starts;
}

// Ranking costs one search of the lines' keys per entry, which grows with the list; sorting
// costs a few passes over the index and one search of it per line. Measured on 4 and on 12
// million records, ranking was the faster up to lists of about a thirty-second of the index.
constexpr uint64_t rank_list_share = 32;

[[nodiscard]] bool find_entries(text_view input, record_index* index, const char* const* lines,
                                uint64_t n, lookup_method method, bool resident,
                                const char** entry_of_line) {
    if (method == lookup_method::by_size)
        method = !resident || n * rank_list_share <= index->count ? lookup_method::by_rank
                                                                  : lookup_method::by_sort;
    if (method == lookup_method::by_rank)
        return rank_lines(input, index, lines, n, entry_of_line, !resident);
    return index_sort(input, index) && search_lines(*index, lines, n, entry_of_line);
}

// Entries collected between two steps of the early ranking: their texts, some megabytes, are
// still in memory when they are placed.
constexpr uint64_t collect_step = 4096;

// Whether a list of n lines is short enough for the ranking against the records that the
// whole input will hold, estimated from those collected so far. A long list is looked up
// faster in the sorted index once the input is in memory; ranking it early saves reading the
// input again only where the input cannot stay in memory.
bool list_short_for(uint64_t n, text_view input, const record_index& index,
                    const collect_cursor& cursor) {
    const uint64_t passed = static_cast<uint64_t>(cursor.from - input.data);
    const double records = cursor.done || passed == 0
                               ? static_cast<double>(index.count)
                               : static_cast<double>(index.count) *
                                     static_cast<double>(input.size) / static_cast<double>(passed);
    return static_cast<double>(n) * rank_list_share <= records;
}

void forgo_readahead(text_view input) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(input.data) & ~(page - 1);
    const uintptr_t stop = reinterpret_cast<uintptr_t>(input.data + input.size);
    static_cast<void>(madvise(reinterpret_cast<void*>(start), stop - start, MADV_RANDOM));
}

// The arena for the copies, and the store's block, of an input that is not in memory: at most
// a third of the memory the run may fill, so that the input's pages keep room to pass through
// it. A block that filled the memory group would leave the input no room: every page read
// would push out the one before it, and the group would end the run when nothing else is left.
uint64_t arena_within_room() {
    return std::min(default_arena_bytes, std::max<uint64_t>(memory_room() / 3, 1 << 20));
}

// Stores the records of the matches that the last windows placed; a ranking that gave way
// takes the store with it.
void store_matches(text_view input, filter_plan* plan) {
    record_store& store = plan->store;
    if (!plan->ranking.usable) {
        store = record_store{};
        return;
    }
    const match_list& matches = plan->ranking.matches;
    for (; store.usable && store.stored < matches.count; ++store.stored)
        store_add(input, matches.items[store.stored].entry, &store);
}

} // namespace

bool collect_for_filter(text_view input, text_view list, record_index* index, filter_plan* plan,
                        rank_while_collecting when, uint64_t arena_bytes) {
    if (when == rank_while_collecting::when_not_resident && view_resident_sampled(input))
        return index_collect(input, index);
    plan->lines = collect_lines(list, &plan->n);
    if (plan->lines == nullptr ||
        !early_ranking_start(plan->lines.get(), plan->n, &plan->ranking)) {
        *plan = filter_plan{};
        return index_collect(input, index);
    }
    store_start(arena_bytes == by_residency ? arena_within_room() : arena_bytes, input.size / 2,
                &plan->store);
    collect_cursor cursor;
    while (!cursor.done) {
        if (!index_collect_more(input, index, &cursor, collect_step)) return false;
        if (when == rank_while_collecting::when_not_resident && index->count <= collect_step &&
            !list_short_for(plan->n, input, *index, cursor) && input.size <= memory_room())
            break;
        early_ranking_place(input, *index, &plan->ranking);
        store_matches(input, plan);
    }
    if (cursor.done) {
        store_finish(&plan->store);
        return true;
    }
    plan->ranking = early_ranking{};
    plan->store = record_store{};
    return index_collect_more(input, index, &cursor, UINT64_MAX);
}

bool filter_planned(filter_summary* result, text_view input, record_index* index, filter_plan* plan,
                    text_view list, out_stream* table, out_stream* filtered, lookup_method method,
                    uint64_t arena_bytes) {
    if (plan->lines == nullptr) plan->lines = collect_lines(list, &plan->n);
    if (plan->lines == nullptr) return false;
    const uint64_t n = plan->n;
    const owned_array<const char*> entry_of_line = allocate_array<const char*>(n);
    if (entry_of_line == nullptr) return false;
    const bool resident = view_resident(input);
    // Past the collecting pass the input is read only where the lookups and the copies ask
    // for it, by advice: the kernel's own readahead around each of those reads is waste.
    if (!resident) forgo_readahead(input);
    const bool ranked =
        method == lookup_method::by_size &&
        early_ranking_finish(input, *index, &plan->ranking, !resident, entry_of_line.get());
    plan->ranking = early_ranking{};
    if (!ranked &&
        !find_entries(input, index, plan->lines.get(), n, method, resident, entry_of_line.get()))
        return false;
    filter_summary summary{0, 0, index->stopped_at_zero};
    const bool stored = ranked && plan->store.finished && arena_bytes != 0;
    if (!stored) plan->store = record_store{};
    if (arena_bytes == by_residency) arena_bytes = resident ? 0 : arena_within_room();
    const bool copied = stored
                            ? copy_stored_records(input, *index, plan->store, plan->lines.get(),
                                                  entry_of_line.get(), n, table, filtered, &summary)
                            : copy_records(input, *index, plan->lines.get(), entry_of_line.get(), n,
                                           arena_bytes, table, filtered, &summary);
    if (!copied) return false;
    *result = summary;
    return true;
}

bool filter_list(filter_summary* result, text_view input, record_index* index, text_view list,
                 out_stream* table, out_stream* filtered, lookup_method method,
                 uint64_t arena_bytes) {
    filter_plan plan;
    return filter_planned(result, input, index, &plan, list, table, filtered, method, arena_bytes);
}

} // namespace qrix
