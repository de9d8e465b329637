// The records that the ranking made during the collecting pass matches, copied while that
// pass has their text in memory. The copies after the lookup then read the store, which holds
// only the candidates, instead of sweeping the whole input again. The store fills a block in
// memory up to its capacity; past it, it moves on to an unlinked temporary file (in TMPDIR,
// else /tmp) and maps that file once complete. A store that cannot go on (memory or the file
// failing, or more bytes than its disk limit) gives up: it lets go of what it holds, and the
// copies read the input as they would without it.
#pragma once
#include <cstdint>
#include <memory>

#include "record_index.h"
#include "text_view.h"

namespace qrix {

// What the store writes before each record's bytes, and a run of the copies too.
struct stored_head {
    uint64_t name; // in the store: the entry's offset in the input, the byte after the marker;
                   // in a run: the list position of the line that takes the record
    uint64_t size; // bytes of the record that follow the head
    uint64_t header_size;
    uint32_t missing_lfs;
    uint32_t runs_on; // the record is not linear FASTA (see record_runs_on)
};

struct store_state;
struct store_state_free {
    void operator()(store_state* state) const noexcept;
};

// Move-only: it owns its block, its file and the file's mapping, which only the functions here
// reach. A store never started holds nothing and takes nothing.
struct record_store {
    std::unique_ptr<store_state, store_state_free> state;
};

// A store of at most `capacity` bytes in memory and `disk_limit` bytes in all; false when
// memory for it runs out.
[[nodiscard]] bool store_start(uint64_t capacity, uint64_t disk_limit, record_store* store);

// Appends the record of `entry` (a marker's next byte) of the input, which the text holds
// whole, with the byte after it unless the text ends there; its head names it by
// entry_offset.
void store_add(text_view input, const char* entry, uint64_t entry_offset, record_store* store);

// Makes the view of everything stored: the block, or the file mapped. A zero byte follows the
// view twice, as for every view.
void store_finish(record_store* store);

// Where the next record's entry will lie in the store's view once it is finished.
[[nodiscard]] uint64_t store_next_entry(const record_store& store);

// Whether the store still takes records; a store that gave up holds nothing.
[[nodiscard]] bool store_usable(const record_store& store);

// Whether store_finish made the view of everything stored.
[[nodiscard]] bool store_finished(const record_store& store);

// Whether it gave up for want of memory (else of disk).
[[nodiscard]] bool store_out_of_memory(const record_store& store);

// The records stored, once finished: each a stored_head and the record's bytes.
[[nodiscard]] text_view store_view(const record_store& store);

// The block of a finished store in its file: the copies' room, store_capacity bytes, of
// which store_block_size are allocated.
[[nodiscard]] char* store_block(const record_store& store);
[[nodiscard]] uint64_t store_block_size(const record_store& store);
[[nodiscard]] uint64_t store_capacity(const record_store& store);

// Whether the view is the block in memory (else the mapped file).
[[nodiscard]] bool store_in_memory(const record_store& store);

} // namespace qrix
