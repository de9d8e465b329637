// The order of the entries that share an ID. An entry's text is its piece (the bytes up to the
// next marker, or to the end of the text) and the byte that ends it, followed, after a marker,
// by the text of the entry there. Entries whose pieces differ compare as their pieces do;
// entries whose pieces are equal compare as the entries after them, so the order of ties is
// the order of the suffixes of the sequence of pieces.
#pragma once
#include <cstdint>

#include "record_index.h"
#include "text_view.h"

namespace qrix {

// Sorts each group of items[0..n), a run of equal keys, into the order of the zero-terminated
// texts at its entries, which lie before the view's first zero byte, each in one group at most.
// advise_reads asks for texts ahead of reading them (an input that is not in memory). The
// keys are not kept. O(N log N) for N entries from the first tied one to the end of the text.
// False when memory runs out.
[[nodiscard]] bool order_ties(text_view input, index_item* items, uint64_t n, bool advise_reads);

} // namespace qrix
