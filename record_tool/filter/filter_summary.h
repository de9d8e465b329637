// What filter mode's copies wrote, for the closing lines of the run.
#pragma once
#include <cstdint>

namespace qrix {

// The checks of list lines that found no record, each a count of such lines: their ID ends with
// a carriage return (a Windows line end), they begin with the marker ">", or an entry's ID is
// theirs followed by a space and more.
struct skip_causes {
    uint64_t carriage_return;
    uint64_t marker;
    uint64_t past_space;
};

struct filter_summary {
    uint64_t written;
    uint64_t skipped;
    // A record written starts a line and is followed by a line that is not a header, or the
    // input holds a zero byte: what was written may not be whole records.
    bool questionable;
    skip_causes causes;
};

} // namespace qrix
