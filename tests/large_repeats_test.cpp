// A whole-file repeat of realistic size: some 150 MB of records, twice. The expected order
// follows from the order itself, not from comparing the long texts: every entry of the second
// copy is a proper prefix of its twin in the first, and the records' IDs are distinct, so the
// second copy's entry sorts directly before its twin, and the pairs follow the order of one
// copy alone. Through qrix, the doubled file gives the outputs of the single copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "indexed_text.h"
#include "record_index.h"
#include "run_program.h"
#include "text_key.h"
#include "text_view.h"
#include "tie_order.h"

using namespace qrix;

namespace {

const std::string banner = "This is Quenrix (qrix) v0.91\n";

constexpr uint64_t copy_size = 150'000'000;

// Protein-like records with distinct IDs, a shared ID prefix, descriptions and sequences of
// varied length; IDs go to the list, in an order unlike the file's.
std::string records(std::string* list) {
    std::mt19937_64 rng(7);
    const char residues[] = "ACDEFGHIKLMNPQRSTVWY";
    std::string text, ids;
    text.reserve(copy_size + 4096);
    std::vector<std::string> drawn;
    for (uint64_t r = 0; text.size() < copy_size; ++r) {
        const std::string id =
            cat("tr|Q", std::to_string(rng() % 1000000000), "_", std::to_string(r));
        text +=
            cat(">", id, "\tUncharacterized protein OS=Sample ", std::to_string(rng() % 97), "\n");
        for (uint64_t n = 50 + rng() % 600; n > 0; --n)
            text += residues[rng() % 20];
        text += '\n';
        if (rng() % 4 == 0) drawn.push_back(id);
    }
    std::shuffle(drawn.begin(), drawn.end(), rng);
    for (const std::string& id : drawn)
        ids += cat(id, "\n");
    *list = ids;
    return text;
}

class LargeRepeats : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { copy_ = new std::string(records(&list_)); }
    static void TearDownTestSuite() { delete copy_; }
    static std::string* copy_;
    static std::string list_;
};

std::string* LargeRepeats::copy_ = nullptr;
std::string LargeRepeats::list_;

TEST_F(LargeRepeats, SecondCopySortsRightBeforeItsTwin) {
    std::vector<uint64_t> single_order;
    {
        const indexed_text single(*copy_, true);
        for (uint64_t i = 0; i < single.index.count; ++i)
            single_order.push_back(
                static_cast<uint64_t>(single.index.items[i].entry - single.view.data));
    }
    const indexed_text doubled(cat(*copy_, *copy_), true);
    ASSERT_EQ(doubled.index.count, 2 * single_order.size());
    const char* const first = doubled.view.data;
    const char* const second = first + copy_->size();
    for (uint64_t k = 0; k < single_order.size(); ++k) {
        ASSERT_EQ(doubled.index.items[2 * k].entry, second + single_order[k]) << "pair " << k;
        ASSERT_EQ(doubled.index.items[2 * k + 1].entry, first + single_order[k]) << "pair " << k;
    }
    const char* const end = doubled.view.data + doubled.view.size;
    for (uint64_t i = 0; i < doubled.index.count; ++i) {
        const index_item& item = doubled.index.items[i];
        ASSERT_EQ(item.key, text_key(item.entry + doubled.index.key_offset, end)) << "slot " << i;
    }
}

// The twins of some entries as groups, sorted on their own with the texts asked for ahead: the
// pairs chain across the whole copy, and each group comes out second copy first.
TEST_F(LargeRepeats, TwinGroupsSortSecondCopyFirst) {
    const indexed_text doubled(cat(*copy_, *copy_));
    const uint64_t records = doubled.index.count / 2;
    const char* const second = doubled.view.data + copy_->size();
    std::vector<index_item> groups;
    for (uint64_t i = 0; i < records; i += 1 + i % 7) {
        const char* entry = doubled.index.items[i].entry;
        groups.push_back({i, entry});
        groups.push_back({i, entry + copy_->size()});
    }
    ASSERT_TRUE(order_ties(doubled.view, groups.data(), groups.size(), true));
    for (uint64_t g = 0; g < groups.size(); g += 2) {
        ASSERT_GE(groups[g].entry, second) << "group " << g / 2;
        ASSERT_EQ(groups[g + 1].entry + copy_->size(), groups[g].entry) << "group " << g / 2;
    }
}

TEST_F(LargeRepeats, FilterGivesTheSingleCopysOutputs) {
    scratch_dir dir;
    write_file(dir / "one.fa", *copy_);
    write_file(dir / "two.fa", cat(*copy_, *copy_));
    write_file(dir / "ids.txt", list_);
    const run_result one =
        run_program(QRIX_PATH, {"one.fa", "ids.txt", "one.tab", "one.out.fa"}, dir.path);
    const run_result two =
        run_program(QRIX_PATH, {"two.fa", "ids.txt", "two.tab", "two.out.fa"}, dir.path);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    EXPECT_EQ(first_difference(read_file(dir / "two.tab"), read_file(dir / "one.tab")), "");
    EXPECT_EQ(first_difference(read_file(dir / "two.out.fa"), read_file(dir / "one.out.fa")), "");
    const std::string count = std::to_string(std::count(copy_->begin(), copy_->end(), '>'));
    EXPECT_EQ(two.out.substr(0, banner.size()), banner);
    EXPECT_NE(two.out.find(cat("There were ", std::to_string(2 * std::stoull(count)), " records")),
              std::string::npos);
}

} // namespace
