// The memory a run may fill: the kernel's available memory, bounded by the limits of the
// process's memory groups, read from the kernel's own files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_room.h"

using namespace qrix;

namespace {

// The figure is scaled from kB, so 2048 gives 2097152 bytes. UINT64_MAX stands for no known bound,
// so a missing or unreadable figure can't pass for zero memory.
TEST(MemoryRoom, AvailableMemoryInBytes) {
    EXPECT_EQ(available_memory("MemTotal:       24000000 kB\nMemFree:  100 kB\n"
                               "MemAvailable:   2048 kB\nBuffers: 1 kB\n"),
              2048u * 1024);
    EXPECT_EQ(available_memory("MemTotal: 1 kB\n"), UINT64_MAX);
    // The name must match from the start of its line, not just somewhere within it.
    EXPECT_EQ(available_memory("XMemAvailable: 5 kB\n"), UINT64_MAX);
    EXPECT_EQ(available_memory("MemAvailable: kB\n"), UINT64_MAX);
    EXPECT_EQ(available_memory(""), UINT64_MAX);
}

// Files are expected from the group itself up to the root, since a limit on any ancestor binds the
// group too. Whole vectors are compared, so order counts.
TEST(MemoryRoom, LimitFilesOfTheGroupAndThoseAboveIt) {
    const struct {
        const char* name;
        std::string cgroups;
        std::vector<std::string> files;
    } cases[] = {
        {"v1 group",
         "9:pids:/\n4:memory:/jobs/one\n1:cpu,cpuacct:/\n",
         {"/sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes",
          "/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes",
          "/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"v1 root", "4:memory:/\n", {"/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"v1 among other controllers",
         "3:cpu,memory:/a\n",
         {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes",
          "/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"v2 group",
         "0::/user.slice/run.scope\n",
         {"/sys/fs/cgroup/user.slice/run.scope/memory.max", "/sys/fs/cgroup/user.slice/memory.max",
          "/sys/fs/cgroup/memory.max"}},
        {"a path that climbs out", "0::/a/../../etc\n", {}},
        {"no memory group", "9:pids:/x\n1:name=systemd:/y\n", {}},
        {"garbage", "no colons here\n::\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory_limit_files(c.cgroups), c.files) << c.name;
}

TEST(MemoryRoom, LimitValues) {
    EXPECT_EQ(memory_limit("1073741824\n"), 1073741824u);
    // This is 2^63 - 4096, returned as the number it is; only the word "max" in the next case
    // becomes UINT64_MAX.
    EXPECT_EQ(memory_limit("9223372036854771712\n"), 9223372036854771712u);
    EXPECT_EQ(memory_limit("max\n"), UINT64_MAX);
    EXPECT_EQ(memory_limit(""), UINT64_MAX);
    // Leading digits aren't enough: the text isn't read as 12.
    EXPECT_EQ(memory_limit("12abc\n"), UINT64_MAX);
}

// On any machine the answer is some room, never none.
TEST(MemoryRoom, ThisMachineHasRoom) {
    EXPECT_GT(memory_room(), 0u);
}

} // namespace

namespace {

// The first field counts pages in use: 1024 pages of 4096 bytes are 4 MiB, leaving 96 of 100 MiB.
// The second field, 300, doesn't enter the result.
TEST(MemoryRoom, AddressSpaceLeftByALimit) {
    EXPECT_EQ(address_space_room(100 << 20, "1024 300 20 1 0 500 0\n", 4096),
              (100u << 20) - (4u << 20));
    // With 4 MiB in use under a 1 MiB limit, the unsigned subtraction must stop at 0, not wrap to
    // a huge room.
    EXPECT_EQ(address_space_room(1 << 20, "1024 300\n", 4096), 0u);
    // No limit stays UINT64_MAX, with nothing subtracted.
    EXPECT_EQ(address_space_room(UINT64_MAX, "1024 300\n", 4096), UINT64_MAX);
    EXPECT_EQ(address_space_room(1 << 20, "", 4096), UINT64_MAX);
}

} // namespace
