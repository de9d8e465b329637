// The one decision of how a filter run works, made once from what the system reports of the
// input and the memory, so that every later step follows it instead of probing again. The
// run's tunables live here too, with the reasons for their values.
#pragma once
#include <cstdint>

#include "memory_room.h"

namespace qrix {

// The gathering buffers of the table and of the filtered FASTA, each the size requested of
// its stream.
constexpr uint64_t table_buffer_bytes = uint64_t{1} << 20;
constexpr uint64_t filtered_buffer_bytes = uint64_t{16} << 20;
constexpr uint64_t output_buffer_bytes = table_buffer_bytes + filtered_buffer_bytes;

// One read of an input that is read as a stream. As measured from a pipe, windows of 1 MiB,
// which the scan finds still in the core's cache after the read, were as fast as 2 and
// 4 MiB and faster than 16 MiB, in a quarter of the memory of 4 MiB.
constexpr uint64_t stream_block = uint64_t{1} << 20;
// The memory that a stream's windows and its decoder take, beside the run's own.
constexpr uint64_t stream_bytes = uint64_t{8} << 20;

// Entries are collected and ranked this many at a time: their texts, some megabytes, are
// still in the cache when the ranking reads their keys. A sorted batch holds at least one
// such window.
constexpr uint64_t rank_window = 4096;
// What a sorted batch holds per entry: itself (16 bytes), its first line key and its place
// among the entries to compare.
constexpr uint64_t bytes_per_batched_entry = 32;

// The most bytes of records the copies hold at once when they read a text in file order.
// Past it the list is taken in bands, each a run of list lines whose distinct records fit,
// read in one forward sweep; a record larger than the arena is written straight from the text.
constexpr uint64_t largest_arena_bytes = uint64_t{256} << 20;

// The most lines a list may hold: a line's number takes 32 bits in the ranking and the copies.
// A longer list would take hundreds of gigabytes of arrays; its run is out of memory.
constexpr uint64_t most_list_lines = UINT32_MAX;

// What one list line costs at most while the ranking holds it (its place in the sorted lines
// and the ranking's tables, its count of entries below it, its mark and one match, and, while
// the lines are sorted, its query and the sort's copy), and at most in the copies' plans after
// the ranking is let go. The ranking and the copies check their arrays against it.
constexpr uint64_t ranked_bytes_per_line = 49;
// What one list line costs at most across the run: its start and, once the pass is over, its
// entry, beside the ranking or the copies.
constexpr uint64_t bytes_per_line = 2 * sizeof(const char*) + ranked_bytes_per_line;

// The counters of the radix sorts of a long list's arrays, at most: a sorted batch's in-place
// sort (the deepest chain of 16-bit levels) and the matches' grouping, never at once.
constexpr uint64_t long_list_sort_bytes = (4 * (3 << 16) + 8 * (3 << 8)) * sizeof(uint64_t);

// How the records found reach the sink.
enum class copy_route {
    // An input in memory: each record straight from the view, in list order.
    from_view,
    // The records that the pass matches are stored as it meets them and copied from the
    // store: in list order from its block, or through sorted runs once it went on in its file.
    // Where the store gives up (its memory or its file failing), the copies read the input in
    // file order instead, band by band through an arena of the block's size.
    through_store,
};

// How the pass hands the entries it meets to the ranking.
enum class collect_order {
    // A window at a time, in file order: a short list's tables stay in the cache, and a store
    // takes the matches in file order as it takes their records.
    file_order,
    // batch_entries at a time, sorted by key, so that a long list's tables are read forward.
    sorted_batches,
};

struct filter_policy {
    copy_route copies;
    collect_order collecting;
    uint64_t block_bytes;      // through_store: the store's block, and the copies' arena after
    uint64_t store_disk_bytes; // through_store: the most bytes the store's file may take
    uint64_t batch_entries;    // sorted_batches: the entries of a batch
    // Pages the pass has read are let go of behind it, and reads are asked for ahead.
    bool input_not_in_memory;
    // Whether the list's arrays, the output buffers and the block fit the memory room: else the
    // run is out of memory before it takes any of them.
    bool fits;
    // The most bytes that the run's arrays may hold together, whatever the input holds (the
    // matches of one ID and the arrays that put them in order included): past it the run is
    // out of memory instead of filling the memory room.
    uint64_t array_limit = UINT64_MAX;
};

// The policy for a mapped input, from what the system reports of it, for a list of
// list_lines lines.
[[nodiscard]] filter_policy policy_for(const system_report& report, uint64_t list_lines);

// The policy for an input read as a stream, whose text is gone once read: every match is
// stored, in the block and past it in the store's file, with room as memory_room() reports.
[[nodiscard]] filter_policy stream_policy(uint64_t room, uint64_t list_lines);

} // namespace qrix
