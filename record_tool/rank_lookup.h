// The ranking lookup: the entries, in any order, placed among the list lines sorted by ID.
// How many entries lie below each line gives every line's place in the sorted index, so only
// the entries that match a line are ever sorted. Entries are read in the order given, which
// for an index in file order makes every read of the input a forward sweep.
#pragma once
#include <cstdint>

#include "record_index.h"
#include "text_view.h"

namespace qrix {

// What search_line finds over the sorted index, for every line of lines[0..n), as the entry
// itself (nullptr where none), into entry_of_line[0..n); the index may be in any order. Only
// when a line matches every entry is the index sorted in place. advise_reads asks the kernel
// ahead for the texts to be compared (for an input that is not in memory). False when memory
// runs out.
[[nodiscard]] bool rank_lines(text_view input, record_index* index, const char* const* lines,
                              uint64_t n, const char** entry_of_line, bool advise_reads = false);

} // namespace qrix
