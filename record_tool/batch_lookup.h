// The sorted batch lookup: every list line searched in the sorted index, the lines taken in
// the order of their keys so that the index is walked about once.
#pragma once
#include <cstdint>

#include "record_index.h"

namespace qrix {

// What search_line finds in the sorted index for every line of lines[0..n), as the entry
// itself (nullptr where none), into entry_of_line[0..n). Each search starts where the one
// before ended. False when memory runs out.
[[nodiscard]] bool search_lines(const record_index& index, const char* const* lines, uint64_t n,
                                const char** entry_of_line);

} // namespace qrix
