// The fast sort and the fast lookup against their plain forms, on random texts built to hit
// what the fast forms skip: duplicate IDs, long shared prefixes, TABs, high bytes, zero bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytes_view.h"
#include "filter_run.h"
#include "line_search.h"
#include "list_lookup.h"
#include "out_stream.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "reference/list_search.h"
#include "text_view.h"
#include "whole_order.h"
#include "whole_ranking.h"

using namespace qrix;

namespace {
uint64_t plain_search(const reference::record_index& index, const char* line) {
    const auto found =
        reference::search_line(index.count, line, [&](size_t i) { return index.items[i].entry; });
    return found ? *found : not_found;
}
} // namespace

namespace {

struct alphabet_case {
    const char* name;
    std::string bytes;  // bytes drawn for IDs and sequences
    std::string prefix; // put before most IDs
};

const alphabet_case alphabets[] = {
    {"small", "ab", ""},
    {"tabs_and_high", "a\t\x80\xff", "sp|"},
    {"long_prefix", "01", "read_000000000000000000000000000000000000000000000000000000000000000"},
    {"with_zero_and_gt", std::string("ab>\t\n\r\x01\x08\x0b\xfe", 10) + std::string(1, '\0'), ""},
    {"low_bytes", std::string("\x01\x02\x08\x0b\x0c", 5), "x"},
};

std::string random_text(std::mt19937_64& rng, const alphabet_case& alpha, int records) {
    std::vector<std::string> ids;
    std::string text;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int r = 0; r < records; ++r) {
        std::string id;
        if (!ids.empty() && pick(3) == 0) {
            id = ids[pick(ids.size())]; // a duplicate ID
        } else {
            if (pick(4) != 0) id = alpha.prefix;
            for (size_t n = pick(6); n > 0; --n)
                id += alpha.bytes[pick(alpha.bytes.size())];
            ids.push_back(id);
        }
        text += '>' + id;
        if (pick(3) == 0) text += '\t' + std::string(pick(3), 'd');
        text += '\n';
        for (size_t n = pick(5); n > 0; --n)
            text += alpha.bytes[pick(alpha.bytes.size())];
        if (pick(20) != 0) text += '\n';
    }
    return text;
}

// The text built from repeated blocks of records, by round: as it is, the whole text twice, a
// run of its records repeated, identical records, and records equal up to a ">" that stands
// inside a sequence line. Repeats make texts agree far past one record.
std::string with_repeats(std::mt19937_64& rng, const std::string& text, int round) {
    switch (round % 5) {
    case 1:
        return text + text;
    case 2: {
        const size_t from = text.find('>', static_cast<size_t>(rng() % (text.size() + 1)));
        if (from == std::string::npos) return text + text;
        const std::string run = text.substr(from, static_cast<size_t>(rng() % 400));
        return text.substr(0, from) + run + run + run + text.substr(from);
    }
    case 3: {
        std::string same;
        for (size_t n = 1 + rng() % 40; n > 0; --n)
            same += ">r\nACGT\n";
        return text + same;
    }
    case 4: {
        std::string split;
        for (size_t n = 1 + rng() % 20; n > 0; --n)
            split += ">s\nAC>s\nAC\n";
        // The same record inside a line and at a line's start, not linear FASTA there,
        // followed by the same byte: only the text after them orders them.
        split += "x>s\nAC\nGA\n>s\nAC\nGC\n";
        return split + text + split;
    }
    default:
        return text;
    }
}

std::vector<std::string> random_lines(std::mt19937_64& rng, const std::string& text,
                                      const alphabet_case& alpha) {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
        std::string line;
        const size_t at = text.find('>', static_cast<size_t>(rng() % (text.size() + 1)));
        if (at != std::string::npos && rng() % 4 != 0) {
            for (size_t j = at + 1; j < text.size() && text[j] != '\n' && text[j] != '\t'; ++j)
                line += text[j];
            if (rng() % 5 == 0 && !line.empty()) line.pop_back();
        } else {
            for (size_t n = rng() % 8; n > 0; --n)
                line += alpha.bytes[rng() % alpha.bytes.size()];
        }
        for (char& c : line)
            if (c == '\n') c = 'n';
        if (rng() % 4 == 0) line += "\textra";
        lines.push_back(line + '\n');
    }
    return lines;
}

void PrintTo(const alphabet_case& alpha, std::ostream* os) {
    *os << alpha.name;
}

class Differential : public ::testing::TestWithParam<alphabet_case> {};

TEST_P(Differential, FastSortAndLookupAgreeWithPlainForms) {
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 300; ++round) {
        const std::string text = with_repeats(
            rng, random_text(rng, GetParam(), 1 + static_cast<int>(rng() % 300)), round);
        mapped_text text_owner;
        ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &text_owner), view_status::ok);
        const text_view view = text_owner.view();
        reference::record_index fast, plain;
        ASSERT_TRUE(reference::index_collect(view, &fast));
        ASSERT_TRUE(reference::index_collect(view, &plain));
        ASSERT_TRUE(sort_whole_index(view, &fast));
        reference::index_sort_plain(&plain);
        ASSERT_EQ(fast.count, plain.count);
        for (uint64_t i = 0; i < fast.count; ++i)
            ASSERT_EQ(fast.items[i].entry, plain.items[i].entry)
                << "round " << round << " at " << i;
        const std::vector<std::string> lines = random_lines(rng, text, GetParam());
        std::string joined;
        for (const std::string& line : lines)
            joined += line;
        mapped_text list_owner;
        ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list_owner),
                  view_status::ok);
        const text_view list = list_owner.view();
        std::vector<const char*> batch;
        for (size_t at = 0; at < joined.size(); at = joined.find('\n', at) + 1)
            batch.push_back(list.data + at);
        std::vector<const char*> expected;
        for (const char* at : batch) {
            const uint64_t found = plain_search(plain, at);
            expected.push_back(found == not_found ? nullptr : plain.items[found].entry);
        }
        std::vector<const char*> ranked(batch.size());
        ASSERT_TRUE(rank_lines(view, batch.data(), batch.size(), false, ranked.data()));
        ASSERT_EQ(ranked, expected) << "round " << round << ", ranked";
    }
}

// The filtered FASTA and table that the plain sort and the plain search give.
void plain_filter(const text_view& view, const std::vector<std::string>& lines, std::string* fasta,
                  std::string* table) {
    reference::record_index plain;
    ASSERT_TRUE(reference::index_collect(view, &plain));
    reference::index_sort_plain(&plain);
    for (const std::string& line : lines) {
        const uint64_t found = plain_search(plain, line.c_str());
        if (found == not_found) continue;
        const record_extent r = record_at(plain.items[found].entry, view.data + view.size);
        *fasta += std::string(r.start, r.size) + std::string(r.missing_lfs, '\n');
        *table += line.substr(0, line.find_first_of("\t\n")) + '\t' +
                  std::to_string(sequence_length(r)) + '\n';
    }
}

class FilterDifferential : public ::testing::TestWithParam<alphabet_case> {};

// The filter's outputs with the list `lines`, under one policy.
filter_run::outputs run_lines(text_view view, const std::vector<std::string>& lines,
                              const filter_policy& policy) {
    std::string joined;
    for (const std::string& line : lines)
        joined += line;
    mapped_text list_owner;
    EXPECT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list_owner), view_status::ok);
    filter_run::outputs got = filter_run::run(view, list_owner.view(), policy);
    EXPECT_EQ(got.summary.written + got.summary.skipped, lines.size());
    return got;
}

struct stream_passes {
    int done = 0, by_kept_text = 0;
};

// The same text read as a stream in small blocks, so that windows end everywhere: the filter
// writes what the plain forms do, also where two matches of one ID have equal records that
// only the text after them, kept for them, can order.
void check_stream(const std::string& text, const std::vector<std::string>& lines,
                  const std::string& want_fasta, const std::string& want_table,
                  std::mt19937_64& rng, stream_passes* passes) {
    std::string joined;
    for (const std::string& line : lines)
        joined += line;
    mapped_text list_owner;
    ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list_owner), view_status::ok);
    const uint64_t block = 1 + rng() % 64, store_block = rng() % 2 == 0 ? 1 << 20 : 1 + rng() % 200;
    stream_pass pass = stream_pass::done;
    bool by_kept_text = false;
    const filter_run::outputs got =
        filter_run::run_stream(text, list_owner.view(), block, store_block, &pass, &by_kept_text);
    ASSERT_EQ(pass, stream_pass::done) << static_cast<int>(pass);
    ++passes->done;
    passes->by_kept_text += by_kept_text ? 1 : 0;
    EXPECT_EQ(got.fasta, want_fasta) << "block " << block << " store " << store_block;
    EXPECT_EQ(got.table, want_table) << "block " << block << " store " << store_block;
}

// The whole filter, under policies that take every path of its copies and of its ties,
// writes what the plain forms do. Lists whose lines all start with the
// alphabet's prefix make the early ranking skip a shared prefix that some entries lack.
TEST_P(FilterDifferential, FilterWritesWhatPlainSearchFinds) {
    std::mt19937_64 rng(777);
    stream_passes passes;
    for (int round = 0; round < 200; ++round) {
        const std::string text = with_repeats(
            rng, random_text(rng, GetParam(), 1 + static_cast<int>(rng() % 200)), round);
        mapped_text text_owner;
        ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &text_owner), view_status::ok);
        const text_view view = text_owner.view();
        std::vector<std::string> lines = random_lines(rng, text, GetParam());
        for (std::string& line : lines) // a zero byte at a line's start would end the list
            if (line[0] == '\0') line[0] = 'z';
        std::vector<std::vector<std::string>> lists{lines};
        const std::string& prefix = GetParam().prefix;
        if (!prefix.empty()) {
            std::vector<std::string> prefixed;
            for (const std::string& line : lines)
                if (line.compare(0, prefix.size(), prefix) == 0) prefixed.push_back(line);
            lists.push_back(prefixed);
        }
        for (const std::vector<std::string>& list : lists) {
            std::string want_fasta, want_table;
            plain_filter(view, list, &want_fasta, &want_table);
            for (const filter_policy& policy : filter_run::every_path(1 + rng() % 300)) {
                const filter_run::outputs got = run_lines(view, list, policy);
                EXPECT_EQ(got.fasta, want_fasta)
                    << "round " << round << " " << filter_run::describe(policy);
                EXPECT_EQ(got.table, want_table)
                    << "round " << round << " " << filter_run::describe(policy);
            }
            check_stream(text, list, want_fasta, want_table, rng, &passes);
        }
    }
    // The texts repeat records, which some lists match twice: equal records that only the
    // kept text orders must be met.
    EXPECT_GT(passes.done, 0);
    EXPECT_GT(passes.by_kept_text, 0);
}

// Hundreds of records of one ID, from a few headers and sequences that are equal, prefixes of
// each other or differ past their first bytes, some wrapped and some followed by a stray line:
// a stream orders the matches of so many records, too, as the text does.
TEST(FilterDifferential, StreamGroupsOfManyRecordsOrderAsTheText) {
    const char* const headers[] = {">x", ">x\tdesc", ">x\tdesc two", ">x\td"};
    const char* const sequences[] = {
        "", "A", "ACGTACG", "ACGTACGTACGTA", "ACGTACGTACGTAC", "AC", "ACGTACC", "ACGTACGTACGTAG"};
    std::mt19937_64 rng(4242);
    stream_passes passes;
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const uint64_t records = 65 + rng() % 400;
        for (uint64_t r = 0; r < records; ++r) {
            text += std::string(headers[rng() % 4]) + "\n" + sequences[rng() % 8] + "\n";
            if (rng() % 16 == 0) text += std::string(sequences[rng() % 8]) + "\n"; // wrapped
            if (rng() % 32 == 0) text += ">y\nGG\n";
        }
        if (rng() % 2 == 0) text.pop_back(); // the last line without its LF
        mapped_text text_owner;
        ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &text_owner), view_status::ok);
        const std::vector<std::string> lines = {"x\n", "y\n", "x\tz\n", "x\n"};
        std::string want_fasta, want_table;
        plain_filter(text_owner.view(), lines, &want_fasta, &want_table);
        SCOPED_TRACE(round);
        check_stream(text, lines, want_fasta, want_table, rng, &passes);
    }
    EXPECT_EQ(passes.done, 40);
}

// A filtered FASTA that stops taking bytes part way holds a list-order prefix of the result,
// whatever the bands: the list runs against file order, so every band is a separate sweep.
TEST(FilterBands, FailedWriteLeavesAListOrderPrefix) {
    std::string text, joined;
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i)
        text += ">id" + std::to_string(i) + "\tdesc\n" + std::string(1 + i * 7 % 50, 'A') + "\n";
    for (int i = 59; i >= 0; i -= 2)
        lines.push_back("id" + std::to_string(i) + "\n");
    lines.push_back("id3\n");
    for (const std::string& line : lines)
        joined += line;
    mapped_text text_owner, list_owner;
    ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &text_owner), view_status::ok);
    ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list_owner), view_status::ok);
    const text_view view = text_owner.view(), list = list_owner.view();
    std::string want_fasta, want_table;
    plain_filter(view, lines, &want_fasta, &want_table);
    for (const uint64_t arena : {uint64_t{1}, uint64_t{40}, uint64_t{150}, uint64_t{1000}}) {
        for (size_t room = 0; room < want_fasta.size(); room += 37) {
            std::string held(room + 1, '\0');
            filter_work work;
            const filter_policy policy = filter_run::policy(false, arena);
            input_reader reader(view);
            ASSERT_EQ(filter_collect(policy, &reader, list, &work), stream_pass::done);
            out_stream table, fasta;
            FILE* table_file = nullptr;
            filter_run::open_temporary(&table, &table_file);
            // Opened for writing, a block in memory refuses the bytes past its end.
            ASSERT_TRUE(fasta.open(owned_file(fmemopen(held.data(), held.size(), "w")), 64));
            filter_summary summary;
            ASSERT_TRUE(filter_write(policy, view, &work, &table, &fasta, &summary));
            EXPECT_FALSE(fasta.finish()) << "arena " << arena << " room " << room;
            const std::string kept = held.substr(0, held.find('\0'));
            EXPECT_EQ(kept, want_fasta.substr(0, kept.size()))
                << "arena " << arena << " room " << room;
            ASSERT_TRUE(table.finish());
            EXPECT_EQ(filter_run::drain(table_file), want_table);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Alphabets, FilterDifferential, ::testing::ValuesIn(alphabets),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

INSTANTIATE_TEST_SUITE_P(Alphabets, Differential, ::testing::ValuesIn(alphabets),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

} // namespace

namespace {

// The filter with the records stored as they are met, in a block of `block` bytes.
filter_run::outputs run_stored(text_view view, text_view list, uint64_t block,
                               uint64_t disk = UINT64_MAX) {
    return filter_run::run(view, list, filter_run::policy(false, block, disk));
}

} // namespace

// The records found are copied from the store, in memory or, past the arena, from its file,
// and not at all when they would take more than half the input: each way writes, counts and
// warns as the copy in list order from the input does.
TEST(FilterStore, CopiesWhatTheInputCopyDoes) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += ">r" + std::to_string(i) + "\tdesc\n" +
                std::string(1 + i * 13 % 70, static_cast<char>('A' + i % 4)) + "\n";
    // Wrapped, followed by a blank line, a marker inside a header, a repeated ID, and a last
    // record that the text ends inside.
    text += ">w1\nACGT\nACGT\n>b1\nAC\n\n>in x>y\nGG\n>r3\tagain\nTT\n>last\nAC";
    mapped_text text_owner;
    ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &text_owner), view_status::ok);
    const text_view view = text_owner.view();
    struct list_case {
        const char* lines;
        bool questionable;
    };
    const list_case lists[] = {
        {"r5\nw1\nr3\ny\nnope\nlast\nr5\nb1\n", true},
        {"r1\nr7\nr2\nr1\n", false},
        {"y\nlast\n", false},
    };
    for (const list_case& c : lists) {
        mapped_text list_owner;
        ASSERT_EQ(view_from_bytes(c.lines, std::strlen(c.lines), true, &list_owner),
                  view_status::ok);
        const text_view list = list_owner.view();
        std::vector<std::string> lines;
        for (const char* at = c.lines; *at != '\0';) {
            const char* lf = std::strchr(at, '\n');
            lines.emplace_back(at, lf + 1);
            at = lf + 1;
        }
        std::string want_fasta, want_table;
        plain_filter(view, lines, &want_fasta, &want_table);
        const uint64_t whole = 1 << 20;
        for (const uint64_t block : {whole, uint64_t{1}, uint64_t{40}, uint64_t{100}}) {
            const filter_run::outputs got = run_stored(view, list, block);
            EXPECT_EQ(got.fasta, want_fasta) << c.lines << " block " << block;
            EXPECT_EQ(got.table, want_table) << c.lines << " block " << block;
            EXPECT_EQ(got.summary.written + got.summary.skipped, lines.size()) << c.lines;
            EXPECT_EQ(got.summary.skipped,
                      lines.size() - std::count(want_table.begin(), want_table.end(), '\n'));
            EXPECT_EQ(got.summary.questionable, c.questionable) << c.lines << " block " << block;
            // Every list's records and heads take more than 40 bytes, and less than a MiB: past
            // a smaller block the store goes on in its file.
            EXPECT_TRUE(got.stored) << c.lines << " block " << block;
            if (block <= 40 || block == whole) {
                EXPECT_EQ(got.stored_in_memory, block == whole) << c.lines << " block " << block;
            }
        }
    }
    // A store that may not go on past a block that the records outgrow gives up, and the
    // copies read the input.
    std::string all;
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
        lines.push_back(std::string(1, 'r').append(std::to_string(i)).append(1, '\n'));
        all += lines.back();
    }
    mapped_text list_owner;
    ASSERT_EQ(view_from_bytes(all.data(), all.size(), true, &list_owner), view_status::ok);
    std::string want_fasta, want_table;
    plain_filter(view, lines, &want_fasta, &want_table);
    const filter_run::outputs got = run_stored(view, list_owner.view(), 200, 0);
    EXPECT_FALSE(got.stored);
    EXPECT_EQ(got.fasta, want_fasta);
    EXPECT_EQ(got.table, want_table);
}

// A text held in memory (a piped input, read whole) is swept in bands like a mapped file when
// it seems not to be in memory (its pages swapped out; here the arena asks for them), but
// the pages that a sweep has passed stay: later bands read them again, and memory of the
// process's own given back would read as zero bytes.
TEST(FilterBands, TextHeldInMemoryKeepsThePagesASweepPassed) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += ">id" + std::to_string(i) + "\tdesc\n" + std::string(100 + i % 13, 'A') + "\n";
    std::string joined;
    std::vector<std::string> lines;
    for (int i = 99999; i >= 0; i -= 20) {
        lines.push_back("id" + std::to_string(i) + "\n");
        joined += lines.back();
    }
    mapped_text text_owner, list_owner;
    ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &text_owner), view_status::ok);
    ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list_owner), view_status::ok);
    ASSERT_FALSE(text_owner.view().file_backed);
    std::string want_fasta, want_table;
    plain_filter(text_owner.view(), lines, &want_fasta, &want_table);
    // Bands of about 500 records, the first at the end of the text: the sweep that sizes the
    // records passes more than 8 MiB before the second band is read. The block the store
    // would take is smaller than the records, so the copies read the text.
    const text_view view = text_owner.view();
    const filter_run::outputs got = run_lines(view, lines, filter_run::policy(false, 64 << 10, 0));
    EXPECT_FALSE(got.stored);
    EXPECT_EQ(got.fasta, want_fasta);
    EXPECT_EQ(got.table, want_table);
}
