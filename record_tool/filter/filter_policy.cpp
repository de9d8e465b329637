#include "filter_policy.h"

#include <algorithm>

namespace qrix {
namespace {

// A block smaller than this would copy a few records a sweep.
constexpr uint64_t smallest_block = 1 << 20;

// The store's block (and, once it is let go, the copies' arena) takes at most a third of the
// memory that the list and the output buffers leave, so that the input's pages keep room to
// pass through: a block that filled a memory group would leave every page read pushing out
// the one before it, and the group would end the run.
uint64_t block_within(uint64_t left) {
    return std::min(largest_arena_bytes, std::max<uint64_t>(left / 3, smallest_block));
}

// Lists of this many lines or more sort their arrays with counters on the heap.
constexpr uint64_t counted_sort_lines = uint64_t{1} << 16;

// The output buffers, the list's arrays with their sorts' counters, and what else the run
// holds, `beside`.
uint64_t taken_by(uint64_t list_lines, uint64_t beside) {
    const uint64_t counters = list_lines >= counted_sort_lines ? long_list_sort_bytes : 0;
    return output_buffer_bytes + beside + counters +
           std::min(list_lines, UINT64_MAX / 2 / bytes_per_line) * bytes_per_line;
}

// An input in memory and a list of more lines than this is ranked in sorted batches of an
// entry per two lines, within these bounds: such a batch reads the lines' tables nearly in
// order (a million lines: 3.2 s with windows in file order, 2.0 s with batches of half a
// million entries) and costs less memory than the lines it serves. The tables of a shorter
// list stay in the cache, and sorting would cost more than it saves.
constexpr uint64_t cached_lines = uint64_t{1} << 16;
constexpr uint64_t lines_per_batched_entry = 2;
constexpr uint64_t largest_batch = uint64_t{1} << 19;

uint64_t batch_for(uint64_t list_lines) {
    return std::clamp(list_lines / lines_per_batched_entry, rank_window, largest_batch);
}

// An eighth of the room stays free of the run's own memory, for the pages of the input, the
// list and the outputs that pass through the page cache: in a memory group those count
// against its limit too, and a group filled with the run's arrays ends the run.
uint64_t arrays_room(uint64_t room) {
    return room / 8 * 7;
}

// The arrays in memory that a run may hold: those it needs from its start, and past them as
// many as leave an eighth of the room, and at least 16 MiB, to the page cache; later arrays go
// on in files. Their pages pass through the page cache too: a group that arrays in memory fill
// leaves them none to stay in, and every read of them goes to the disk.
constexpr uint64_t least_left = uint64_t{16} << 20;

uint64_t array_limit(uint64_t room, uint64_t needed) {
    const uint64_t left = std::max(room / 8, least_left);
    return std::max(room > left ? room - left : 0, std::min(needed, arrays_room(room)));
}

bool fits(uint64_t taken, uint64_t block, uint64_t room, uint64_t list_lines) {
    return list_lines <= most_list_lines && taken + block <= arrays_room(room);
}

filter_policy in_memory_policy(const system_report& report, uint64_t list_lines) {
    const bool batched = list_lines > cached_lines;
    const uint64_t batch = batched ? batch_for(list_lines) : 0;
    const uint64_t taken =
        taken_by(list_lines, std::max(batch, rank_window) * bytes_per_batched_entry);
    return {.copies = copy_route::from_view,
            .collecting = batched ? collect_order::sorted_batches : collect_order::file_order,
            .block_bytes = 0,
            .store_disk_bytes = 0,
            .batch_entries = batch,
            .input_not_in_memory = false,
            .fits = fits(taken, 0, report.memory_room, list_lines),
            .array_limit = array_limit(report.memory_room, taken)};
}

// Every match stored as the pass meets it, in a block of what the run's arrays leave, and on
// in the store's file.
filter_policy store_policy(uint64_t room, uint64_t list_lines, uint64_t taken,
                           bool input_not_in_memory) {
    const uint64_t block = block_within(room > taken ? room - taken : 0);
    return {.copies = copy_route::through_store,
            .collecting = collect_order::file_order,
            .block_bytes = block,
            .store_disk_bytes = UINT64_MAX,
            .batch_entries = 0,
            .input_not_in_memory = input_not_in_memory,
            .fits = fits(taken, block, room, list_lines),
            .array_limit = array_limit(room, taken + block)};
}

} // namespace

// An input not in memory is read once, in file order: the store copies the matches while
// their pages are fresh, and the pages go behind the pass.
filter_policy policy_for(const system_report& report, uint64_t list_lines) {
    if (report.resident) return in_memory_policy(report, list_lines);
    return store_policy(report.memory_room, list_lines,
                        taken_by(list_lines, rank_window * bytes_per_batched_entry), true);
}

filter_policy stream_policy(uint64_t room, uint64_t list_lines) {
    return store_policy(room, list_lines,
                        taken_by(list_lines, stream_bytes + rank_window * bytes_per_batched_entry),
                        false);
}

} // namespace qrix
