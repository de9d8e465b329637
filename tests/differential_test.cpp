// The fast sort and the fast lookup against their plain forms, on random texts built to hit
// what the fast forms skip: duplicate IDs, long shared prefixes, TABs, high bytes, zero bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "list_lookup.h"
#include "record_index.h"
#include "text_view.h"

using namespace qrix;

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
        record_index fast, plain;
        ASSERT_TRUE(index_collect(view, &fast));
        ASSERT_TRUE(index_collect(view, &plain));
        ASSERT_TRUE(index_sort(view, &fast));
        index_sort_plain(&plain);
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
            const uint64_t found = search_line_plain(plain, at);
            expected.push_back(found == not_found ? nullptr : plain.items[found].entry);
            ASSERT_EQ(search_line(fast, at), found)
                << "round " << round << " line "
                << testing::PrintToString(std::string(at, strchr(at, '\n')));
        }
        std::vector<const char*> searched(batch.size()), ranked(batch.size());
        ASSERT_TRUE(search_lines(fast, batch.data(), batch.size(), searched.data()));
        ASSERT_EQ(searched, expected) << "round " << round;
        record_index in_file_order;
        ASSERT_TRUE(index_collect(view, &in_file_order));
        ASSERT_TRUE(rank_lines(view, &in_file_order, batch.data(), batch.size(), ranked.data()));
        ASSERT_EQ(ranked, expected) << "round " << round << ", ranked";
    }
}

// The filtered FASTA and table that the plain sort and the plain search give.
void plain_filter(const text_view& view, const std::vector<std::string>& lines, std::string* fasta,
                  std::string* table) {
    record_index plain;
    ASSERT_TRUE(index_collect(view, &plain));
    index_sort_plain(&plain);
    for (const std::string& line : lines) {
        const uint64_t found = search_line_plain(plain, line.c_str());
        if (found == not_found) continue;
        const record_extent r = record_at(plain.items[found].entry, view.data + view.size);
        *fasta += std::string(r.start, r.size) + std::string(r.missing_lfs, '\n');
        *table += line.substr(0, line.find_first_of("\t\n")) + '\t' +
                  std::to_string(sequence_length(r)) + '\n';
    }
}

// A stream into a temporary file that `file` reads back once the stream is finished.
void open_temporary(out_stream* out, FILE** file) {
    *file = tmpfile();
    ASSERT_NE(*file, nullptr);
    ASSERT_TRUE(out->open(owned_file(fdopen(dup(fileno(*file)), "wb")), 1 << 10));
}

std::string drain(FILE* f) {
    std::string bytes;
    rewind(f);
    char block[1 << 12];
    for (size_t got; (got = fread(block, 1, sizeof block, f)) > 0;)
        bytes.append(block, got);
    fclose(f);
    return bytes;
}

class FilterDifferential : public ::testing::TestWithParam<alphabet_case> {};

// One way of running the whole filter: a lookup method, or the ranking made while the index
// is collected.
struct filter_way {
    lookup_method method;
    bool rank_while_collecting;
};

const filter_way filter_ways[] = {{lookup_method::by_size, false},
                                  {lookup_method::by_sort, false},
                                  {lookup_method::by_rank, false},
                                  {lookup_method::by_size, true}};

// The filter's outputs with the list `lines`, one way, through an arena of `arena` bytes.
void run_filter_way(text_view view, const std::vector<std::string>& lines, filter_way way,
                    uint64_t arena, std::string* fasta_out, std::string* table_out) {
    std::string joined;
    for (const std::string& line : lines)
        joined += line;
    mapped_text list_owner;
    ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list_owner), view_status::ok);
    const text_view list = list_owner.view();
    record_index index;
    filter_plan plan;
    ASSERT_TRUE(collect_for_filter(view, list, &index, &plan,
                                   way.rank_while_collecting
                                       ? rank_while_collecting::always
                                       : rank_while_collecting::when_not_resident,
                                   arena));
    out_stream table, fasta;
    FILE *table_file = nullptr, *fasta_file = nullptr;
    open_temporary(&table, &table_file);
    open_temporary(&fasta, &fasta_file);
    filter_summary summary;
    ASSERT_TRUE(
        filter_planned(&summary, view, &index, &plan, list, &table, &fasta, way.method, arena));
    ASSERT_TRUE(table.finish());
    ASSERT_TRUE(fasta.finish());
    *fasta_out = drain(fasta_file);
    *table_out = drain(table_file);
    EXPECT_EQ(summary.written + summary.skipped, lines.size());
}

// The whole filter (sorted and searched, or ranked before or after the index is collected;
// record copies) writes what the plain forms do. Lists whose lines all start with the
// alphabet's prefix make the early ranking skip a shared prefix that some entries lack.
TEST_P(FilterDifferential, FilterWritesWhatPlainSearchFinds) {
    std::mt19937_64 rng(777);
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
            // Arenas: chosen by residency, none (copies in list order), and sizes that make
            // bands, records larger than the arena and one record per band.
            const std::vector<uint64_t> arenas =
                round % 4 == 0 ? std::vector<uint64_t>{by_residency, 0, 1, 24, 200}
                               : std::vector<uint64_t>{by_residency, 1 + rng() % 300};
            for (const uint64_t arena : arenas)
                for (const filter_way way : filter_ways) {
                    std::string fasta, table;
                    run_filter_way(view, list, way, arena, &fasta, &table);
                    const int how = static_cast<int>(way.method);
                    EXPECT_EQ(fasta, want_fasta)
                        << "round " << round << " method " << how << " early "
                        << way.rank_while_collecting << " arena " << arena;
                    EXPECT_EQ(table, want_table)
                        << "round " << round << " method " << how << " early "
                        << way.rank_while_collecting << " arena " << arena;
                }
        }
    }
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
            record_index index;
            ASSERT_TRUE(index_collect(view, &index));
            out_stream table, fasta;
            FILE* table_file = nullptr;
            open_temporary(&table, &table_file);
            // Opened for writing, a block in memory refuses the bytes past its end.
            ASSERT_TRUE(fasta.open(owned_file(fmemopen(held.data(), held.size(), "w")), 64));
            filter_summary summary;
            ASSERT_TRUE(filter_list(&summary, view, &index, list, &table, &fasta,
                                    lookup_method::by_rank, arena));
            EXPECT_FALSE(fasta.finish()) << "arena " << arena << " room " << room;
            const std::string kept = held.substr(0, held.find('\0'));
            EXPECT_EQ(kept, want_fasta.substr(0, kept.size()))
                << "arena " << arena << " room " << room;
            ASSERT_TRUE(table.finish());
            EXPECT_EQ(drain(table_file), want_table);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Alphabets, FilterDifferential, ::testing::ValuesIn(alphabets),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

INSTANTIATE_TEST_SUITE_P(Alphabets, Differential, ::testing::ValuesIn(alphabets),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

} // namespace

namespace {

// What one filter run gives, and where the records it copied came from.
struct filter_result {
    std::string fasta, table;
    uint64_t written = 0, skipped = 0;
    bool questionable = false;
    bool stored = false, stored_in_memory = false;
};

// The filter with the ranking made while the index is collected, through an arena of `arena`
// bytes: the records it matches are stored as they are met.
filter_result run_early(text_view view, text_view list, uint64_t arena) {
    filter_result got;
    record_index index;
    filter_plan plan;
    EXPECT_TRUE(
        collect_for_filter(view, list, &index, &plan, rank_while_collecting::always, arena));
    got.stored = plan.store.finished;
    got.stored_in_memory = got.stored && store_in_memory(plan.store);
    out_stream table, fasta;
    FILE *table_file = nullptr, *fasta_file = nullptr;
    open_temporary(&table, &table_file);
    open_temporary(&fasta, &fasta_file);
    filter_summary summary{};
    EXPECT_TRUE(filter_planned(&summary, view, &index, &plan, list, &table, &fasta,
                               lookup_method::by_size, arena));
    EXPECT_TRUE(table.finish());
    EXPECT_TRUE(fasta.finish());
    got.fasta = drain(fasta_file);
    got.table = drain(table_file);
    got.written = summary.written;
    got.skipped = summary.skipped;
    got.questionable = summary.questionable;
    return got;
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
        const uint64_t whole = by_residency;
        for (const uint64_t arena : {whole, uint64_t{1}, uint64_t{40}, uint64_t{100}}) {
            const filter_result got = run_early(view, list, arena);
            EXPECT_EQ(got.fasta, want_fasta) << c.lines << " arena " << arena;
            EXPECT_EQ(got.table, want_table) << c.lines << " arena " << arena;
            EXPECT_EQ(got.written + got.skipped, lines.size()) << c.lines;
            EXPECT_EQ(got.skipped,
                      lines.size() - std::count(want_table.begin(), want_table.end(), '\n'));
            EXPECT_EQ(got.questionable, c.questionable) << c.lines << " arena " << arena;
            EXPECT_TRUE(got.stored) << c.lines << " arena " << arena;
            // Every list's records and heads take more than 40 bytes.
            if (arena <= 40 || arena == whole) {
                EXPECT_EQ(got.stored_in_memory, arena == whole) << c.lines << " arena " << arena;
            }
        }
    }
    // Records that would fill more than half the input are left in it.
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
    const filter_result got = run_early(view, list_owner.view(), by_residency);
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
    for (const filter_way way : filter_ways) {
        std::string fasta, table;
        // Bands of about 500 records, the first at the end of the text: the sweep that sizes
        // the records passes more than 8 MiB before the second band is read.
        run_filter_way(text_owner.view(), lines, way, 64 << 10, &fasta, &table);
        EXPECT_EQ(fasta, want_fasta) << static_cast<int>(way.method) << way.rank_while_collecting;
        EXPECT_EQ(table, want_table) << static_cast<int>(way.method) << way.rank_while_collecting;
    }
}
