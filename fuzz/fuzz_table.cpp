// Table mode over arbitrary bytes, checked row by row against a plain walk of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "table_scan.h"

using namespace qrix;
using namespace qrix::fuzz;

namespace {

struct table_expected {
    std::string rows;
    uint64_t records = 0;
    bool malformed = false;
    bool questionable = false;
};

// The end of the line that starts at `at`: its LF, or the zero byte that ends the text first.
size_t line_end(std::string_view text, size_t at) {
    while (text[at] != '\n' && text[at] != '\0')
        ++at;
    return at;
}

// Two lines per record, as long as a record's first line starts with ">". `text` holds the
// input's bytes followed by two zero bytes.
table_expected walk_table(std::string_view text, size_t size) {
    table_expected expected;
    size_t cursor = 0;
    while (text[cursor] == '>') {
        const size_t header_end = line_end(text, cursor + 1);
        if (text[header_end] != '\n') {
            expected.malformed = true;
            return expected;
        }
        const size_t sequence_end = line_end(text, header_end + 1);
        expected.rows.append(text.substr(cursor + 1, header_end - cursor - 1));
        expected.rows += '\t' + std::to_string(sequence_end - header_end - 1) + '\n';
        ++expected.records;
        cursor = sequence_end + 1;
    }
    expected.questionable = cursor < size;
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const text_view input = exact_view(bytes, false);
    check_view_from_bytes(input, bytes, false);

    memory_output table;
    open_memory_output(&table, buffer_size_for(static_cast<uint8_t>(size)));
    const table_result result = table_scan(input, &table.out);
    const std::string rows = close_memory_output(&table);

    const std::string padded = std::string(bytes) + std::string(2, '\0');
    const table_expected expected = walk_table(padded, size);
    check(rows == expected.rows, "table rows differ from the plain walk");
    check(result.malformed == expected.malformed, "malformed flag differs");
    if (!expected.malformed) {
        check(result.records == expected.records, "record count differs");
        check(result.questionable == expected.questionable, "questionable flag differs");
    }
    free_exact_view(input);
    return 0;
}
