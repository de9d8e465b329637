// Table mode over arbitrary bytes, checked row by row against a plain walk of the text, and
// the same walk over the bytes read as a stream in windows of a few bytes, against the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fd_io.h"
#include "fuzz_support.h"
#include "input_reader.h"
#include "reference/table_walk.h"
#include "table_scan.h"

using namespace qrix;
using namespace qrix::fuzz;

namespace {

// The stream's buffer is malloc's, so that AddressSanitizer sees any read past a window's
// two zero bytes; windows of 1 to 64 bytes put every line and zero byte across a boundary.
void check_streamed(std::string_view bytes, const std::string& rows, const table_result& result) {
    // Bytes that begin like a compressed stream are decoded: the decoders have their harness.
    if (compressed::detect(bytes.data(), bytes.size()) != compressed::format::plain) return;
    const owned_fd in(memfd_create("fuzz_input", 0));
    check(in.valid() && compressed::write_all(in.get(), bytes.data(), bytes.size()) &&
              lseek(in.get(), 0, SEEK_SET) == 0,
          "memory input failed");
    input_reader stream;
    const uint64_t block = bytes.empty() ? 1 : 1 + static_cast<uint8_t>(bytes.back()) % 64;
    check(stream.open_stream(in.get(), block) == stream_status::ok, "the stream did not open");
    memory_output table;
    open_memory_output(&table, buffer_size_for(static_cast<uint8_t>(bytes.size() / 3)));
    table_result streamed{};
    check(table_scan(&stream, &table.out, &streamed) == stream_status::ok,
          "the streamed walk failed");
    check(close_memory_output(&table) == rows, "streamed rows differ");
    check(streamed.records == result.records && streamed.malformed == result.malformed &&
              streamed.questionable == result.questionable &&
              streamed.zero_byte == result.zero_byte,
          "streamed result differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const text_view input = exact_view(bytes, false);
    check_view_from_bytes(input, bytes, false);

    memory_output table;
    open_memory_output(&table, buffer_size_for(static_cast<uint8_t>(size)));
    input_reader whole(input);
    table_result result{};
    check(table_scan(&whole, &table.out, &result) == stream_status::ok, "the walk failed");
    const std::string rows = close_memory_output(&table);

    const std::string padded = std::string(bytes) + std::string(2, '\0');
    const reference::table_walk_result expected = reference::walk_table(padded, size);
    check(rows == expected.rows, "table rows differ from the plain walk");
    check(result.malformed == expected.malformed, "malformed flag differs");
    if (!expected.malformed) {
        check(result.records == expected.records, "record count differs");
        check(result.questionable == expected.questionable, "questionable flag differs");
    }
    check_streamed(bytes, rows, result);
    free_exact_view(input);
    return 0;
}
