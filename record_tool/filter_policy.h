// The one decision of how a filter run works, made once from what the system reports of the
// input and the memory, so that every later step follows it instead of probing again.
#pragma once
#include <cstdint>

#include "text_view.h"

namespace qrix {

// What the system tells of a run: the only inputs to the policy. Tests make their own.
struct system_report {
    bool resident;        // nearly all of the input's pages are in memory
    uint64_t memory_room; // bytes the run may fill (see memory_room())
};

struct filter_policy {
    // Records that the pass matches are copied into a store of at most this many bytes as the
    // pass meets them, so that the copies read the store instead of the input again; 0: none.
    uint64_t store_bytes;
    // Past its block the store goes on in an unlinked temporary file of at most this many
    // bytes, and its records are copied in list order through sorted runs; a store that
    // cannot go on gives up, and the copies read the input in file order instead.
    uint64_t store_disk_bytes;
    // The copies read the input in file order through an arena of this many bytes, and the
    // runs are cut at about this size; 0: each record straight from the view in list order.
    uint64_t arena_bytes;
    // Pages the pass has read are let go of behind it, and reads are asked for ahead.
    bool input_not_in_memory;
    // Entries the ranking sorts and places at once, for a long list and an input in memory,
    // so that the lines' tables are read in order; 0: a window at a time, in file order. Never
    // with a store, which takes the matches in file order as it takes their records.
    uint64_t rank_batch;
    // Whether the list's arrays, the output buffers and the block fit the memory room: else the
    // run is out of memory before it takes any of them.
    bool fits;
};

// What one list line costs at most across the run: its start, its place in the sorted lines
// and in the ranking's tables with their sorts' scratch, its count of entries below it, its
// match, its entry, and its record's place in the copies' plan and bands.
constexpr uint64_t bytes_per_line = 104;

// The report for a mapped input: residency from a sample of its pages, and memory_room().
[[nodiscard]] system_report report_system(text_view input);

// The policy for a list of list_lines lines.
[[nodiscard]] filter_policy policy_for(const system_report& report, uint64_t list_lines);

// The memory that a stream's windows and its decoder take, beside the run's own.
constexpr uint64_t stream_bytes = uint64_t{8} << 20;

// The policy for an input read as a stream, whose text is gone once read: every match is
// stored, in the block and past it in the store's file, with room as memory_room() reports.
[[nodiscard]] filter_policy stream_policy(uint64_t room, uint64_t list_lines);

} // namespace qrix
