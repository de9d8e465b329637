// The ranking lookup: the entries, in file order, placed among the list lines sorted by ID.
// How many entries lie below each line gives every line's place in the sorted index, so only
// the entries that match a line are ever held or sorted.
#pragma once
#include <cstdint>
#include <memory>

#include "filter_policy.h"
#include "filter_summary.h"
#include "line_search.h"
#include "owned_array.h"
#include "record_index.h"
#include "record_store.h"
#include "text_view.h"
#include "tie_order.h"

namespace qrix {

struct ranking_state;
struct ranking_state_free {
    void operator()(ranking_state* state) const noexcept;
};

// The ranking: the lines sorted by ID, and for every line how many entries lie below it and
// which entries match it, gathered from batches of entries in file order. For a long list a
// batch is sorted by key before it is placed, so that its entries meet the lines in their
// order and the lines' tables are read forward instead of at random; its keys are taken while
// each window's text is fresh from the collecting pass, so the input is read once, in file
// order, and only the matches are held. Move-only: it owns its arrays, which only the
// functions here reach.
struct line_ranking {
    std::unique_ptr<ranking_state, ranking_state_free> state;
};

// How many matches the ranking holds, and where match k's entry lies from its text's base.
[[nodiscard]] uint64_t match_count(const line_ranking& ranking);
[[nodiscard]] uint64_t match_offset(const line_ranking& ranking, uint64_t k);

// Match k's entry now lies at `offset` from the base of another text (where it was stored).
void move_match(line_ranking* ranking, uint64_t k, uint64_t offset);

// Sorts lines[0..n) for the ranking, which places entries in batches of batch_entries sorted
// by key, or, with batch_entries 0, a window at a time in file order (for lines whose tables
// the cache holds, where sorting buys nothing); false when memory runs out.
[[nodiscard]] bool ranking_start(const char* const* lines, uint64_t n, uint64_t batch_entries,
                                 line_ranking* ranking);

// Takes the entries items[0..count), the next ones in file order, reading their keys from
// their texts (which end at text_end, a zero byte); each full batch is placed. The matches
// keep their offsets from base, the same for every entry of a batch, and follow those of the
// batches before: a window's in file order, a sorted batch's in key order. False when memory
// for the matches runs out.
[[nodiscard]] bool ranking_place(const char* text_end, const char* base, const index_item* items,
                                 uint64_t count, line_ranking* ranking);

// Places the entries of the batch so far, so that the matches among them are known, before
// the text they lie in goes. False when memory runs out.
[[nodiscard]] bool ranking_flush(line_ranking* ranking);

// What the binary search over the sorted index of every placed entry finds for each line, as
// the entry itself (nullptr where none), into entry_of_line[0..n); what is batched is placed
// first. The matches' offsets are taken from text.data; entries of one ID are put in order by
// their texts there, asked for ahead with advise_reads. False when memory runs out.
[[nodiscard]] bool ranking_finish(text_view text, line_ranking* ranking, bool advise_reads,
                                  const char** entry_of_line);

// After ranking_finish, once: the causes among the lines (lines[i] the list's i-th) whose
// entry_of_line is null.
[[nodiscard]] skip_causes ranking_skip_causes(line_ranking* ranking, const char* const* lines,
                                              const char* const* entry_of_line);

// For matches whose offsets name entries of a record store's view (a stream's, whose text is
// gone): puts the matches of each ID in order (see order_stored_ties), so that ranking_finish
// takes them as they are.
[[nodiscard]] stored_order ranking_order_stored(const record_store& store, line_ranking* ranking);

} // namespace qrix
