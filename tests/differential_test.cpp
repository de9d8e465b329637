// The fast sort and the fast lookup against their plain forms, on random texts built to hit
// what the fast forms skip: duplicate IDs, long shared prefixes, TABs, high bytes, zero bytes.
#include <gtest/gtest.h>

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
        const std::string text = random_text(rng, GetParam(), 1 + static_cast<int>(rng() % 300));
        text_view view;
        ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &view), view_status::ok);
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
        text_view list;
        ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list), view_status::ok);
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
        free(in_file_order.items);
        view_free_bytes(&list);
        free(fast.items);
        free(plain.items);
        view_free_bytes(&view);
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
    free(plain.items);
}

std::string drain(FILE* f) {
    std::string bytes;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;)
        bytes += static_cast<char>(c);
    fclose(f);
    return bytes;
}

class FilterDifferential : public ::testing::TestWithParam<alphabet_case> {};

// The whole filter (sorted and searched, or ranked; record copies) writes what the plain forms do.
TEST_P(FilterDifferential, FilterWritesWhatPlainSearchFinds) {
    std::mt19937_64 rng(777);
    for (int round = 0; round < 200; ++round) {
        const std::string text = random_text(rng, GetParam(), 1 + static_cast<int>(rng() % 200));
        text_view view;
        ASSERT_EQ(view_from_bytes(text.data(), text.size(), false, &view), view_status::ok);
        std::vector<std::string> lines = random_lines(rng, text, GetParam());
        for (std::string& line : lines) // a zero byte at a line's start would end the list
            if (line[0] == '\0') line[0] = 'z';
        std::string joined;
        for (const std::string& line : lines)
            joined += line;
        std::string want_fasta, want_table;
        plain_filter(view, lines, &want_fasta, &want_table);
        {
            text_view list;
            ASSERT_EQ(view_from_bytes(joined.data(), joined.size(), true, &list), view_status::ok);
            for (const lookup_method method :
                 {lookup_method::by_size, lookup_method::by_sort, lookup_method::by_rank}) {
                record_index index;
                ASSERT_TRUE(index_collect(view, &index));
                out_stream table, fasta;
                ASSERT_TRUE(out_init(&table, tmpfile(), 1 << 10));
                ASSERT_TRUE(out_init(&fasta, tmpfile(), 1 << 10));
                filter_summary summary;
                ASSERT_TRUE(filter_list(&summary, view, &index, list, &table, &fasta, method));
                out_drain(&table);
                out_drain(&fasta);
                fflush(table.file);
                fflush(fasta.file);
                const int how = static_cast<int>(method);
                EXPECT_EQ(drain(fasta.file), want_fasta) << "round " << round << " method " << how;
                EXPECT_EQ(drain(table.file), want_table) << "round " << round << " method " << how;
                EXPECT_EQ(summary.written + summary.skipped, lines.size());
                free(table.buf);
                free(fasta.buf);
                free(index.items);
            }
            view_free_bytes(&list);
        }
        view_free_bytes(&view);
    }
}

INSTANTIATE_TEST_SUITE_P(Alphabets, FilterDifferential, ::testing::ValuesIn(alphabets),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

INSTANTIATE_TEST_SUITE_P(Alphabets, Differential, ::testing::ValuesIn(alphabets),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

} // namespace
