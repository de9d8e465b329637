#include "pages.h"

#include <cstdio>
#include <unistd.h>

namespace base {
namespace {

// What the kernel takes when it cannot tell: the huge page of x86-64 and of arm64's 4 KiB pages.
constexpr uint64_t usual_huge_page = uint64_t{2} << 20;

uint64_t read_huge_page_size() {
    std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r");
    if (file == nullptr) return usual_huge_page;
    unsigned long long size = 0;
    const bool read = std::fscanf(file, "%llu", &size) == 1;
    std::fclose(file);
    // Anything but a power of two larger than a page would break the masks built from it.
    if (!read || size < page_size() || (size & (size - 1)) != 0) return usual_huge_page;
    return size;
}

} // namespace

uint64_t page_size() {
    static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

uint64_t huge_page_size() {
    static const uint64_t size = read_huge_page_size();
    return size;
}

passed_pages::passed_pages(const char* start, bool file_backed, uint64_t release_step)
    : done_(reinterpret_cast<uintptr_t>(start) & ~(page_size() - 1)),
      huge_mask_(~(huge_page_size() - 1)), release_step_(release_step), file_backed_(file_backed) {}

} // namespace base
