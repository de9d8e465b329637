/*
 * Works out how many bytes the process may still take up, as the smallest of several bounds the
 * kernel reports. memory_room() reads the texts and hands them to parsers that work on plain
 * strings and open no file themselves. A bound that can't be read or parsed becomes UINT64_MAX,
 * which drops out of the minimum. Control groups take two steps: their paths become limit file
 * names, then each file's value may lower the result.
 */
#include "memory_room.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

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

// Compares whole items between commas, so "cpu,memory" has "memory" but a longer name that merely
// contains it doesn't match.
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
    // For "/a/b" this adds the files of "/a/b", "/a" and "/", in that order, because a limit on an
    // outer group also binds the groups inside it.
    for (;;) {
        files->push_back(root + (path == "/" ? "" : path) + "/" + file);
        if (path.empty() || path == "/") return;
        const size_t slash = path.find_last_of('/');
        // A slash at position 0 means the parent is the root, which must become "/" and not an
        // empty string, so that the next round adds the root's file and stops.
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

} // namespace

uint64_t available_memory(const std::string& meminfo) {
    const std::string key = "MemAvailable:";
    const size_t at = meminfo.find(key);
    // The key counts only at the start of the text or of a line, so a longer name ending in it is
    // not taken for it.
    if (at == std::string::npos || (at > 0 && meminfo[at - 1] != '\n')) return UINT64_MAX;
    const char* digits = meminfo.c_str() + at + key.size();
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(digits, &end, 10);
    if (end == digits) return UINT64_MAX;
    // The value is in KiB; one too large to multiply by 1024 saturates instead of wrapping to a
    // small number.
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
        // A path holding "/.." would lead out of the hierarchy's root once it is appended, so its
        // line is skipped.
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
        // Version 2 lines look like "0::/a", with an empty controller list; version 1 lines look
        // like "4:memory:/a".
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
    // "max" and the empty text of an unreadable file both leave end at the start; digits followed
    // by anything but a line end or the terminator are refused too.
    if (end == text.c_str() || (*end != '\n' && *end != 0)) return UINT64_MAX;
    return static_cast<uint64_t>(bytes);
}

uint64_t address_space_room(uint64_t limit, const std::string& statm, uint64_t page) {
    if (limit == UINT64_MAX) return UINT64_MAX;
    char* end = nullptr;
    const unsigned long long pages = std::strtoull(statm.c_str(), &end, 10);
    if (end == statm.c_str()) return UINT64_MAX;
    // Dividing first detects an overflow before it happens; page must not be 0. With 100 pages of
    // 4096 bytes, a limit of 1000000 leaves 590400.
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

} // namespace qrix
