// The account of the live arrays, which holds a filter run's arrays within the memory that its
// policy gives them.
#include <gtest/gtest.h>

#include "owned_array.h"

using namespace qrix;

namespace {

constexpr uint64_t KiB = 1024;

// Sets the limit to what is held now and `room` more, for one test.
struct limited_arrays {
    explicit limited_arrays(uint64_t room) : before(array_memory.limit) {
        array_memory.limit = array_memory.held + room;
    }
    ~limited_arrays() { array_memory.limit = before; }
    uint64_t before;
};

TEST(ArrayAccount, RefusesWhatPassesTheLimitAndTakesBackWhatIsFreed) {
    const uint64_t held = array_memory.held;
    {
        const limited_arrays limit(1024 * KiB);
        owned_array<char> first = allocate_array<char>(512 * KiB);
        ASSERT_NE(first, nullptr);
        EXPECT_GE(array_memory.held, held + 512 * KiB);
        EXPECT_EQ(allocate_array<char>(768 * KiB), nullptr);
        EXPECT_EQ(allocate_zeroed<uint64_t>(96 * KiB), nullptr);
        first = nullptr;
        EXPECT_EQ(array_memory.held, held);
        owned_array<uint64_t> second = allocate_zeroed<uint64_t>(96 * KiB);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second[96 * KiB - 1], 0u);
    }
    EXPECT_EQ(array_memory.held, held);
}

// A block that grows is counted beside the one it may be moved from, and a growth that the
// limit refuses leaves the array as it was.
TEST(ArrayAccount, GrowthCountsTheOldBlockBesideTheNew) {
    const uint64_t held = array_memory.held;
    {
        const limited_arrays limit(1024 * KiB);
        owned_array<uint32_t> items = allocate_array<uint32_t>(64 * KiB); // 256 KiB
        ASSERT_NE(items, nullptr);
        items[0] = 7;
        EXPECT_TRUE(resize_array(&items, 128 * KiB));  // 512 KiB beside 256
        EXPECT_FALSE(resize_array(&items, 160 * KiB)); // 640 KiB beside 512
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(items[0], 7u);
        EXPECT_GE(array_memory.held, held + 512 * KiB);
        EXPECT_LT(array_memory.held, held + 640 * KiB);
    }
    EXPECT_EQ(array_memory.held, held);
}

} // namespace
