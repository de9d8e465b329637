// The records that the ranking made during the collecting pass matches, copied while that
// pass has their text in memory. The copies after the lookup then read the store, which holds
// only the candidates, instead of sweeping the whole input again. The store fills a block in
// memory up to its capacity; past it, it moves on to an unlinked temporary file (in TMPDIR,
// else /tmp) and maps that file once complete. A store that cannot go on (memory or the file
// failing, or more bytes than its disk limit) gives up: it lets go of what it holds, and the
// copies read the input as they would without it.
//
// A stream's store also keeps what the order of its matches may need of the text, which the
// stream no longer holds. Two records of one ID that are equal byte for byte, and so is the
// byte after them, write the same copy and row whichever of them the search meets, unless one is
// not linear FASTA (it starts a line and a line that is no header follows it) and the other's
// marker lies inside a line. Only the text after them tells their order then. Both are such a
// record, so the text from the first such record stored to the end of the input holds
// everything that order can need: it goes on in TMPDIR, and those records are named by where
// they lay in the input. An input whose stored records are all linear FASTA and start lines
// keeps nothing of its text.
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
    uint8_t runs_on; // the record is not linear FASTA (see record_runs_on)
    uint8_t after;   // in the store: the byte after the record, 0 where the text ends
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

// A store of at most `capacity` bytes in memory and `disk_limit` bytes in all, which keeps the
// text its records' order may need when keeps_text (a stream's); false when memory for it runs
// out.
[[nodiscard]] bool store_start(uint64_t capacity, uint64_t disk_limit, bool keeps_text,
                               record_store* store);

// Appends the record of `entry` (a marker's next byte) of the window, which holds it whole,
// and the byte after it; its head names it by entry_offset. The window starts at
// window_offset of the input.
void store_add(text_view window, const char* entry, uint64_t entry_offset, uint64_t window_offset,
               record_store* store);

// The window's bytes before `upto`, which the next window does not hold again, for the kept
// text (nothing until a record needs it).
void store_keep_text(text_view window, const char* upto, uint64_t window_offset,
                     record_store* store);

// The text kept, once the store is finished: the input from `from` to its end, followed by two
// zero bytes; empty when none was needed. not_kept: it was needed and could not be kept, and
// the reason, naming TMPDIR, is noted; out_of_memory: it was kept but could not be mapped
// back, for want of address space.
struct kept_text {
    text_view text;
    uint64_t from;
};
enum class kept_status { kept, not_kept, out_of_memory };
[[nodiscard]] kept_status store_kept_text(const record_store& store, kept_text* kept);

// Where the stored record at store_offset (its entry in the store's view) lay in the input,
// and the other way round, for a record that the kept text holds.
[[nodiscard]] uint64_t store_input_offset(const record_store& store, uint64_t store_offset);
[[nodiscard]] uint64_t store_stored_offset(const record_store& store, uint64_t input_offset);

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
