// Filter mode over an arbitrary input and ID list. The first fuzz byte chooses the size of the
// output streams' gathering buffers; the rest holds the input and the list, split at its first
// byte 0x1e (without one, the list is empty); an input that starts with 0x1f is the rest of it
// three times over. The fast sort, searches and ranking are checked against their plain forms,
// every outcome against the record IDs themselves, and the filter's output against what the
// plain search finds: filter_list's, by either lookup and every way of copying, and the one
// ranked while the index is collected, with the records it matches stored.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "input_reader.h"
#include "line_search.h"
#include "list_lookup.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "whole_order.h"
#include "whole_ranking.h"

using namespace qrix;
using namespace qrix::fuzz;

namespace {

constexpr char list_separator = '\x1e';
// An input that starts with this byte is the rest of the input three times over: repeated
// records agree with their copies far past their own text.
constexpr char repeat_marker = '\x1f';

bool ends_id(char byte) {
    return byte == '\t' || byte == '\n';
}

// A line's record ID: the bytes up to its first TAB or LF (a list line always has its LF).
std::string_view id_of_line(const char* line) {
    const char* end = line;
    while (!ends_id(*end))
        ++end;
    return {line, static_cast<size_t>(end - line)};
}

// An entry's record ID, when a TAB or LF ends it before the text does.
bool id_of_entry(const char* entry, std::string_view* id) {
    const char* end = entry;
    while (*end != 0 && !ends_id(*end))
        ++end;
    *id = {entry, static_cast<size_t>(end - entry)};
    return *end != 0;
}

// Where each line of the list starts; the list ends at a zero byte where a line would start.
std::vector<const char*> list_lines(text_view list) {
    std::vector<const char*> lines;
    for (uint64_t at = 0; at < list.size && list.data[at] != 0;) {
        lines.push_back(list.data + at);
        while (list.data[at] != '\n')
            ++at;
        ++at;
    }
    return lines;
}

// Every marker before the first zero byte, in file order.
std::vector<const char*> markers(text_view input) {
    std::vector<const char*> entries;
    for (const char* at = input.data; *at != 0; ++at)
        if (*at == '>') entries.push_back(at + 1);
    return entries;
}

void check_collected(text_view input, const reference::record_index& index) {
    const std::vector<const char*> expected = markers(input);
    check(index.count == expected.size(), "index_collect: entry count");
    for (uint64_t i = 0; i < index.count; ++i)
        check(index.items[i].entry == expected[i], "index_collect: entry out of file order");
}

reference::record_index collected_index(text_view input) {
    reference::record_index index;
    check(reference::index_collect(input, &index), "index_collect ran out of memory");
    check_collected(input, index);
    return index;
}

reference::record_index copy_of(const reference::record_index& index) {
    reference::record_index copy{allocate_array<index_item>(index.count), index.count,
                                 index.key_offset, index.stopped_at_zero};
    check(copy.items != nullptr, "out of memory");
    if (index.count > 0)
        std::memcpy(copy.items.get(), index.items.get(), index.count * sizeof(index_item));
    return copy;
}

void check_same_order(const reference::record_index& fast, const reference::record_index& plain) {
    for (uint64_t i = 0; i < fast.count; ++i) {
        check(fast.items[i].entry == plain.items[i].entry,
              "sort_whole_index order differs from the plain order");
        check(fast.items[i].key == plain.items[i].key, "sort_whole_index lost an entry's key");
    }
    for (uint64_t i = 1; i < plain.count; ++i)
        check(std::strcmp(plain.items[i - 1].entry, plain.items[i].entry) < 0,
              "index_sort_plain left two entries out of order");
}

std::set<std::string_view> ids_of(const reference::record_index& index) {
    std::set<std::string_view> ids;
    std::string_view id;
    for (uint64_t i = 0; i < index.count; ++i)
        if (id_of_entry(index.items[i].entry, &id)) ids.insert(id);
    return ids;
}

// The plain search over the sorted index agrees with the IDs themselves: a found entry has
// the line's ID, and a line is not found only when no entry has its ID.
std::vector<uint64_t> checked_searches(const reference::record_index& index,
                                       const std::vector<const char*>& lines) {
    std::vector<uint64_t> found(lines.size());
    const std::set<std::string_view> ids = ids_of(index);
    for (size_t i = 0; i < lines.size(); ++i) {
        found[i] = probe_sequence(
            index.count, [&](uint64_t e) { return compare_line(lines[i], index.items[e].entry); });
        std::string_view id;
        if (found[i] != not_found)
            check(id_of_entry(index.items[found[i]].entry, &id) && id == id_of_line(lines[i]),
                  "a line found an entry with another record ID");
        else
            check(ids.count(id_of_line(lines[i])) == 0, "a line whose ID an entry has was skipped");
    }
    return found;
}

// The ranking over the text finds the entries that the search finds, with the texts of its
// ties asked for ahead and without.
void check_ranking(text_view input, const reference::record_index& sorted,
                   const std::vector<const char*>& lines, const std::vector<uint64_t>& found) {
    for (const bool advise_reads : {false, true}) {
        std::vector<const char*> ranked(lines.size() + 1);
        check(rank_lines(input, lines.data(), lines.size(), advise_reads, ranked.data()),
              "rank_lines ran out of memory");
        for (size_t i = 0; i < lines.size(); ++i) {
            const char* entry = found[i] == not_found ? nullptr : sorted.items[found[i]].entry;
            check(ranked[i] == entry, "rank_lines differs from the plain search");
        }
    }
}

// The ranking over windows of a few entries finds them too.
void check_ranking_in_windows(text_view input, const reference::record_index& sorted,
                              const std::vector<const char*>& lines,
                              const std::vector<uint64_t>& found) {
    line_ranking ranking;
    const uint64_t window = 1 + lines.size() % 5;
    const uint64_t batch = 1 + input.size % 7;
    check(ranking_start(lines.data(), lines.size(), batch, &ranking),
          "ranking_start ran out of memory");
    const char* const end = input.data + input.size;
    std::vector<index_item> items(window);
    entry_cursor cursor;
    while (!cursor.done) {
        const uint64_t count = collect_entries(input, end, &cursor, items.data(), window);
        check(ranking_place(end, input.data, items.data(), count, &ranking),
              "ranking_place ran out of memory");
    }
    check(cursor.entries == sorted.count, "the windows met another count of entries");
    std::vector<const char*> ranked(lines.size() + 1);
    check(ranking_finish(input, &ranking, false, ranked.data()),
          "ranking_finish ran out of memory");
    for (size_t i = 0; i < lines.size(); ++i) {
        const char* entry = found[i] == not_found ? nullptr : sorted.items[found[i]].entry;
        check(ranked[i] == entry, "the ranking in windows differs from the plain search");
    }
}

// The record of an entry as the filtered FASTA gets it: marker through the second LF, or
// through the end of the text followed by the LFs that it lacks.
std::string expected_record(const char* entry, size_t* sequence_size) {
    const char* header_end = entry;
    while (*header_end != '\n' && *header_end != 0)
        ++header_end;
    std::string record(entry - 1, header_end);
    if (*header_end == 0) {
        *sequence_size = 0;
        return record + "\n\n";
    }
    const char* sequence_end = header_end + 1;
    while (*sequence_end != '\n' && *sequence_end != 0)
        ++sequence_end;
    *sequence_size = static_cast<size_t>(sequence_end - header_end - 1);
    return std::string(entry - 1, sequence_end) + '\n';
}

// The filter as the program runs it, under one policy.
std::string run_filter(text_view input, const filter_policy& policy, text_view list, size_t buffer,
                       std::string* table, filter_summary* summary) {
    memory_output table_out, filtered_out;
    open_memory_output(&table_out, buffer);
    open_memory_output(&filtered_out, buffer);
    filter_work work;
    input_reader reader(input);
    check(filter_collect(policy, &reader, list, &work) == stream_pass::done,
          "filter_collect ran out of memory");
    check(filter_write(policy, input, &work, &table_out.out, &filtered_out.out, summary),
          "filter_write ran out of memory");
    *table = close_memory_output(&table_out);
    return close_memory_output(&filtered_out);
}

// Every line that the plain search finds gets its record and its row, in list order.
void check_filter_output(text_view input, const reference::record_index& sorted, text_view list,
                         size_t buffer, const std::vector<const char*>& lines,
                         const std::vector<uint64_t>& found) {
    std::string expected_table, expected_filtered;
    uint64_t written = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (found[i] == not_found) continue;
        size_t sequence_size = 0;
        expected_filtered += expected_record(sorted.items[found[i]].entry, &sequence_size);
        expected_table.append(id_of_line(lines[i]));
        expected_table += '\t' + std::to_string(sequence_size) + '\n';
        ++written;
    }
    // An input in memory (its entries placed in sorted batches of a few, or a window at a time
    // in file order), and one that is not: its records stored as they are met, in a block that
    // holds them all, or that they outgrow into the store's file (then copied through sorted
    // runs) or that gives up (then copied from the input in file order through arenas that make
    // bands and records larger than the arena).
    const uint64_t small = 1 + input.size % 97;
    const uint64_t batch = input.size % 5;
    const auto in_memory = [](uint64_t entries) {
        return filter_policy{.copies = copy_route::from_view,
                             .collecting = entries == 0 ? collect_order::file_order
                                                        : collect_order::sorted_batches,
                             .block_bytes = 0,
                             .store_disk_bytes = 0,
                             .batch_entries = entries,
                             .input_not_in_memory = false,
                             .fits = true};
    };
    const auto away = [](uint64_t block, uint64_t disk) {
        return filter_policy{.copies = copy_route::through_store,
                             .collecting = collect_order::file_order,
                             .block_bytes = block,
                             .store_disk_bytes = disk,
                             .batch_entries = 0,
                             .input_not_in_memory = true,
                             .fits = true};
    };
    // One input in sixteen also runs with every array of the pass in a file, as past a run's
    // memory: each array is a file of its own, which costs too much to make for every input.
    filter_policy in_files = in_memory(batch);
    in_files.array_limit = 0;
    const filter_policy policies[] = {
        in_memory(batch),
        away(1 << 20, UINT64_MAX),
        away(small, UINT64_MAX),
        away(small, 0),
        in_memory(0),
        in_files,
    };
    const size_t runs = std::size(policies) - (input.size % 16 == 0 ? 0 : 1);
    for (const filter_policy& policy : std::span(policies, runs)) {
        filter_summary summary;
        std::string table;
        const std::string filtered = run_filter(input, policy, list, buffer, &table, &summary);
        check(summary.written + summary.skipped == lines.size(), "summary does not add up");
        check(summary.written == written, "written count differs");
        check(table == expected_table, "table rows differ");
        check(filtered == expected_filtered, "filtered FASTA differs");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t buffer = buffer_size_for(data[0]);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find(list_separator);
    std::string_view input_bytes = rest.substr(0, split);
    std::string repeated;
    if (!input_bytes.empty() && input_bytes[0] == repeat_marker) {
        input_bytes.remove_prefix(1);
        for (int copy = 0; copy < 3; ++copy)
            repeated.append(input_bytes);
        input_bytes = repeated;
    }
    const std::string_view list_bytes =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    const text_view input = exact_view(input_bytes, false);
    const text_view list = exact_view(list_bytes, true);
    check_view_from_bytes(list, list_bytes, true);

    const reference::record_index collected = collected_index(input);
    reference::record_index sorted = copy_of(collected);
    reference::record_index plain = copy_of(collected);
    check(sort_whole_index(input, &sorted), "sort_whole_index ran out of memory");
    reference::index_sort_plain(&plain);
    check_same_order(sorted, plain);

    const std::vector<const char*> lines = list_lines(list);
    const std::vector<uint64_t> found = checked_searches(sorted, lines);
    check_ranking(input, sorted, lines, found);
    check_ranking_in_windows(input, sorted, lines, found);
    check_filter_output(input, sorted, list, buffer, lines, found);
    free_exact_view(list);
    free_exact_view(input);
    return 0;
}
