// Table mode written as a plain walk over the input's view: two lines per record for as long
// as a record's first line starts with ">". Kept apart from the table scan so that tests and
// fuzz harnesses check it against a walk that is plainly right.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

struct table_walk_result {
    std::string rows;          // one row per record: the header text, a TAB, the sequence length
    uint64_t records = 0;      // rows written
    bool malformed = false;    // a header line ran into the end of the text
    bool questionable = false; // bytes are left after the last record
};

// The end of the line that starts at `at`: its LF, or the zero byte that ends the text first.
inline size_t line_end(std::string_view view, size_t at) {
    while (view[at] != '\n' && view[at] != '\0')
        ++at;
    return at;
}

// `view` holds the input's `size` bytes followed by two zero bytes.
inline table_walk_result walk_table(std::string_view view, size_t size) {
    table_walk_result walk;
    size_t cursor = 0;
    while (view[cursor] == '>') {
        const size_t header_end = line_end(view, cursor + 1);
        if (view[header_end] != '\n') {
            walk.malformed = true;
            return walk;
        }
        const size_t sequence_end = line_end(view, header_end + 1);
        walk.rows.append(view.substr(cursor + 1, header_end - cursor - 1));
        walk.rows += '\t' + std::to_string(sequence_end - header_end - 1) + '\n';
        ++walk.records;
        cursor = sequence_end + 1;
    }
    walk.questionable = cursor < size;
    return walk;
}

} // namespace reference
