// The order of the entries that share an ID. An entry's text is its piece (the bytes up to the
// next marker, or to the end of the text) and the byte that ends it, followed, after a marker,
// by the text of the entry there. Entries whose pieces differ compare as their pieces do;
// entries whose pieces are equal compare as the entries after them, so the order of ties is
// the order of the suffixes of the sequence of pieces.
#pragma once
#include <cstdint>

#include "record_index.h"
#include "record_store.h"
#include "text_view.h"

namespace qrix {

// Sorts each group of items[0..n), a run of equal keys, into the order of the zero-terminated
// texts at its entries, which lie before the view's first zero byte, each in one group at most.
// advise_reads asks for texts ahead of reading them (an input that is not in memory). The
// keys are not kept. O(N log N) for N entries from the first tied one to the end of the text.
// False when memory runs out.
[[nodiscard]] bool order_ties(text_view input, index_item* items, uint64_t n, bool advise_reads);

enum class stored_order { ordered, by_kept_text, text_not_kept, out_of_memory };

// The same order for the entries of one ID of a stream, whose text is gone: offsets[0..k)
// name them in its record store's view. They are sorted by their stored records and the byte
// after each, and those equal in both that do not write the same copy, by the text the store
// kept for them. by_kept_text: some were ordered so; text_not_kept: that text was needed and
// TMPDIR could not keep it (the reason is noted).
[[nodiscard]] stored_order order_stored_ties(const record_store& store, uint64_t* offsets,
                                             uint64_t k);

} // namespace qrix
