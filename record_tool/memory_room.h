// How much memory a run may fill with the input's pages: it tells whether an input that is
// not in memory can stay there once it has been read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qrix {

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
