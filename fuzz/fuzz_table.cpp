// Table mode over arbitrary bytes, checked row by row against a plain walk of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "reference/table_walk.h"
#include "table_scan.h"

using namespace qrix;
using namespace qrix::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const text_view input = exact_view(bytes, false);
    check_view_from_bytes(input, bytes, false);

    memory_output table;
    open_memory_output(&table, buffer_size_for(static_cast<uint8_t>(size)));
    const table_result result = table_scan(input, &table.out);
    const std::string rows = close_memory_output(&table);

    const std::string padded = std::string(bytes) + std::string(2, '\0');
    const reference::table_walk_result expected = reference::walk_table(padded, size);
    check(rows == expected.rows, "table rows differ from the plain walk");
    check(result.malformed == expected.malformed, "malformed flag differs");
    if (!expected.malformed) {
        check(result.records == expected.records, "record count differs");
        check(result.questionable == expected.questionable, "questionable flag differs");
    }
    free_exact_view(input);
    return 0;
}
