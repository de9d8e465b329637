// The records that the ranking made during the collecting pass matches, copied while that
// pass has their text in memory. The copies after the lookup then read the store, which holds
// only the candidates, instead of sweeping the whole input again. The store fills a block in
// memory up to its capacity; past it, it moves on to an unlinked temporary file (in TMPDIR,
// else /tmp) and maps that file once complete. A store that cannot go on (memory or the file
// failing, or more bytes than its disk limit) gives up: it lets go of what it holds, and the
// copies read the input as they would without it.
#pragma once
#include <cstdint>

#include "owned_array.h"
#include "owned_fd.h"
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

// A store of at most `capacity` bytes in memory and `disk_limit` bytes in all.
class record_store;
void store_start(uint64_t capacity, uint64_t disk_limit, record_store* store);

// Appends the record of `entry` (a marker's next byte) of the input, which the text holds
// whole, with the byte after it unless the text ends there; its head names it by
// entry_offset (its name).
void store_add(text_view input, const char* entry, uint64_t entry_offset, record_store* store);

// Makes the view of everything stored: the block, or the file mapped. A zero byte follows the
// view twice, as for every view.
void store_finish(record_store* store);

// Move-only: it owns its block, its file and the file's mapping. Only the functions here
// change it.
class record_store {
  public:
    // Where the next record's entry will lie in the store's view once it is finished.
    [[nodiscard]] friend uint64_t store_next_entry(const record_store& store) {
        return store.written + store.used + sizeof(stored_head) + 1;
    }

    // Whether the store still takes records; a store that gave up holds nothing.
    [[nodiscard]] friend bool store_usable(const record_store& store) { return store.usable; }

    // Whether store_finish made the view of everything stored.
    [[nodiscard]] friend bool store_finished(const record_store& store) { return store.finished; }

    // Whether it gave up for want of memory (else of disk).
    [[nodiscard]] friend bool store_out_of_memory(const record_store& store) {
        return store.no_memory;
    }

    // The records stored, once finished: each a stored_head and the record's bytes.
    [[nodiscard]] friend text_view store_view(const record_store& store) { return store.view; }

    // The block of a finished store in its file: the copies' room, store_capacity bytes, of
    // which store_block_size are allocated.
    [[nodiscard]] friend char* store_block(const record_store& store) { return store.block.get(); }
    [[nodiscard]] friend uint64_t store_block_size(const record_store& store) {
        return store.allocated;
    }
    [[nodiscard]] friend uint64_t store_capacity(const record_store& store) {
        return store.capacity;
    }

    // Whether the view is the block in memory (else the mapped file).
    [[nodiscard]] friend bool store_in_memory(const record_store& store) {
        return !store.file.valid();
    }

  private:
    friend void store_start(uint64_t capacity, uint64_t disk_limit, record_store* store);
    friend void store_add(text_view input, const char* entry, uint64_t entry_offset,
                          record_store* store);
    friend void store_finish(record_store* store);
    friend struct store_parts; // the steps of those, in their source

    owned_array<char> block; // the records while they fit; the arena of the copies after
    uint64_t capacity = 0;   // bytes that the block may take
    uint64_t allocated = 0;
    uint64_t used = 0; // bytes held in the block
    uint64_t disk_limit = 0;
    owned_fd file;        // once the block overflowed
    uint64_t written = 0; // bytes in the file
    mapped_text mapped;   // the file, once the store is finished
    text_view view{nullptr, 0};
    bool usable = false;
    bool finished = false;
    bool no_memory = false; // it gave up for want of memory, not of disk
};

} // namespace qrix
