// The copies of a store that is larger than memory: the stored records, which lie in file
// order, are written in list order through sorted runs. One forward sweep over the store cuts
// it into runs of about a block each, every run sorted by list position and written to an
// unlinked temporary file; then every run is read forward at once, each line taking the next
// record of the run that holds it. Every read and write is sequential: a record list order
// would take from a store or an input larger than memory costs a page fault each.
#pragma once
#include <cstdint>

#include "out_stream.h"
#include "record_copy.h"
#include "record_store.h"
#include "text_view.h"

namespace qrix {

enum class runs_status { done, no_disk, out_of_memory };

// For every line of lines[0..n) in list order, as copy_from_view does, from a finished store in
// its file that holds every record that entry_of_line names (entries of `input`), through
// runs of about the store's block, which they are gathered in. no_disk: the runs' file could not be
// made or written; nothing was written then, and the caller copies another way. out_of_memory:
// nothing was written either.
[[nodiscard]] runs_status copy_through_runs(text_view input, record_store* store,
                                            const char* const* lines,
                                            const char* const* entry_of_line, uint64_t n,
                                            const record_sink& sink);

} // namespace qrix
