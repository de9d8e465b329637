#include "filter_policy.h"

#include <algorithm>

#include "memory_room.h"
#include "record_copy.h"

namespace qrix {
namespace {

// The store's block and the copies' arena take at most a third of the memory the run may
// fill, so that the input's pages keep room to pass through it: a block that filled a memory
// group would leave every page read pushing out the one before it.
uint64_t block_within_room(uint64_t room) {
    return std::min(default_arena_bytes, std::max<uint64_t>(room / 3, 1 << 20));
}

} // namespace

system_report report_system(text_view input) {
    return {view_resident_sampled(input), memory_room()};
}

filter_policy policy_for(const system_report& report, text_view input) {
    const bool away = !report.resident;
    const uint64_t block = away ? block_within_room(report.memory_room) : 0;
    return {block, block, away, default_tie_order(input, away), report.memory_room};
}

} // namespace qrix
