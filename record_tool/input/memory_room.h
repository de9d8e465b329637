// What the system tells of a run: how much memory it may fill, and whether the input is in
// memory. The only inputs to the filter's policy; tests make their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "text_view.h"

namespace qrix {

struct system_report {
    bool resident;        // nearly all of the input's pages are in memory
    uint64_t memory_room; // bytes the run may fill (see memory_room())
};

// The report for a mapped input: residency from a sample of its pages, and memory_room().
[[nodiscard]] system_report report_system(text_view input);

// Whether nearly all of the view's pages are in memory, judged from a sample of pages spread
// over the view: then records are copied straight from the view in list order, which costs no
// second copy and no advice. Before the view is first read its mapping holds no page tables,
// and mincore over all of it then costs tens of milliseconds per gigabyte; the sample costs
// microseconds.
[[nodiscard]] bool view_resident_sampled(text_view view);

// What the kernel reports as available (MemAvailable), bounded by the memory limits of the
// process's control group and of every group above it (cgroup v1 and v2), and by what the
// process's address-space limit leaves. UINT64_MAX when none of them can be read.
[[nodiscard]] uint64_t memory_room();

// MemAvailable in bytes from the text of /proc/meminfo; UINT64_MAX when it is missing.
[[nodiscard]] uint64_t available_memory(const std::string& meminfo);

// The limit files of the process's memory groups, from the text of /proc/self/cgroup: the
// group's own first, then each group above it.
[[nodiscard]] std::vector<std::string> memory_limit_files(const std::string& cgroups);

// What an address-space limit of `limit` bytes leaves beside the process's address space now,
// whose size in pages of `page` bytes leads the text of /proc/self/statm; UINT64_MAX for no
// limit or a text that is no number.
[[nodiscard]] uint64_t address_space_room(uint64_t limit, const std::string& statm, uint64_t page);

// A limit file's value in bytes; "max", or a text that is no number, is no limit (UINT64_MAX).
[[nodiscard]] uint64_t memory_limit(const std::string& text);

} // namespace qrix
