// What filter mode's copies wrote, for the closing lines of the run.
#pragma once
#include <cstdint>

namespace qrix {

struct filter_summary {
    uint64_t written;
    uint64_t skipped;
    // A record written starts a line and is followed by a line that is not a header, or the
    // input holds a zero byte: what was written may not be whole records.
    bool questionable;
};

} // namespace qrix
