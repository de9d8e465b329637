#include "memory_room.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/pages.h"
#include "owned_array.h"

namespace qrix {
namespace {

// A small file of the kernel's, whole; empty when it can't be read.
std::string read_small_file(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

bool has_controller(const std::string& list, const std::string& name) {
    std::stringstream controllers(list);
    std::string one;
    while (std::getline(controllers, one, ','))
        if (one == name) return true;
    return false;
}

// The limit files of a group and of each group above it, up to the hierarchy's root.
void add_limit_files(const std::string& root, std::string path, const char* file,
                     std::vector<std::string>* files) {
    for (;;) {
        files->push_back(root + (path == "/" ? "" : path) + "/" + file);
        if (path.empty() || path == "/") return;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

// Whether nearly all of the view's pages are in memory, every page looked at.
bool view_resident(text_view view) {
    const uintptr_t page = static_cast<uintptr_t>(base::page_size());
    const uintptr_t start = reinterpret_cast<uintptr_t>(view.data) & ~(page - 1);
    const uintptr_t stop = reinterpret_cast<uintptr_t>(view.data + view.size);
    const uint64_t pages = (stop - start + page - 1) / page;
    if (pages == 0) return true;
    owned_array<unsigned char> in_memory = allocate_array<unsigned char>(pages);
    // A view that mincore cannot tell of (read into memory, say) counts as resident.
    if (in_memory == nullptr ||
        mincore(reinterpret_cast<void*>(start), stop - start, in_memory.get()) != 0)
        return true;
    uint64_t resident = 0;
    for (uint64_t p = 0; p < pages; ++p)
        resident += in_memory[p] & 1;
    return resident >= pages - pages / 10;
}

} // namespace

uint64_t available_memory(const std::string& meminfo) {
    const std::string key = "MemAvailable:";
    const size_t at = meminfo.find(key);
    if (at == std::string::npos || (at > 0 && meminfo[at - 1] != '\n')) return UINT64_MAX;
    const char* digits = meminfo.c_str() + at + key.size();
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(digits, &end, 10);
    if (end == digits) return UINT64_MAX;
    return kib > UINT64_MAX / 1024 ? UINT64_MAX : static_cast<uint64_t>(kib) * 1024;
}

std::vector<std::string> memory_limit_files(const std::string& cgroups) {
    std::vector<std::string> files;
    std::stringstream lines(cgroups);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy-ID:controller-list:path
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            add_limit_files("/sys/fs/cgroup", path, "memory.max", &files);
        } else if (has_controller(controllers, "memory")) {
            add_limit_files("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", &files);
        }
    }
    return files;
}

uint64_t memory_limit(const std::string& text) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != '\n' && *end != 0)) return UINT64_MAX;
    return static_cast<uint64_t>(bytes);
}

uint64_t address_space_room(uint64_t limit, const std::string& statm, uint64_t page) {
    if (limit == UINT64_MAX) return UINT64_MAX;
    char* end = nullptr;
    const unsigned long long pages = std::strtoull(statm.c_str(), &end, 10);
    if (end == statm.c_str()) return UINT64_MAX;
    const uint64_t used = pages > UINT64_MAX / page ? UINT64_MAX : pages * page;
    return limit > used ? limit - used : 0;
}

namespace {

// What an address-space limit (ulimit -v, as cluster schedulers set it) leaves the run.
uint64_t address_space_left() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return address_space_room(static_cast<uint64_t>(limit.rlim_cur),
                              read_small_file("/proc/self/statm"),
                              static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

} // namespace

// The texts are read into strings, whose allocation may fail: the room is then unknown, and
// the run's own allocations that follow tell of the shortage.
uint64_t memory_room() {
    try {
        uint64_t room =
            std::min(available_memory(read_small_file("/proc/meminfo")), address_space_left());
        for (const std::string& file : memory_limit_files(read_small_file("/proc/self/cgroup")))
            room = std::min(room, memory_limit(read_small_file(file)));
        return room;
    } catch (const std::bad_alloc&) {
        return UINT64_MAX;
    }
}

bool view_resident_sampled(text_view view) {
    // Enough pages to tell a mostly cached input from one that is not, at a cost of nothing
    // beside the run; a small view is looked at whole.
    constexpr uint64_t samples = 256;
    const uintptr_t page = static_cast<uintptr_t>(base::page_size());
    const uintptr_t start = reinterpret_cast<uintptr_t>(view.data) & ~(page - 1);
    const uintptr_t stop = reinterpret_cast<uintptr_t>(view.data + view.size);
    const uint64_t pages = (stop - start + page - 1) / page;
    if (pages <= samples) return view_resident(view);
    uint64_t resident = 0;
    for (uint64_t s = 0; s < samples; ++s) {
        unsigned char in_memory = 0;
        const uintptr_t at = start + (pages - 1) * s / (samples - 1) * page;
        // A view that mincore cannot tell of (read into memory, say) counts as resident.
        if (mincore(reinterpret_cast<void*>(at), page, &in_memory) != 0) return true;
        resident += in_memory & 1;
    }
    return resident >= samples - samples / 10;
}

system_report report_system(text_view input) {
    return {.resident = view_resident_sampled(input), .memory_room = memory_room()};
}

} // namespace qrix
