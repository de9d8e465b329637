#include "table_scan.h"

#include <algorithm>
#include <cstring>

#include "base/progress_meter.h"
#include "scan_text.h"
#include "window_buffer.h"

namespace qrix {
namespace {

// The walk tells the progress line how far it got once per this many bytes: a check of the
// clock per 8 MiB costs nothing beside the walk, and the line still moves many times a second.
constexpr uint64_t progress_step = 8 << 20;

// A record's row: its whole header text and its sequence length.
void write_row(out_stream* table, const char* header, uint64_t header_size, uint64_t length) {
    out_write(table, header, header_size);
    out_length_row_end(table, length);
}

// The rows of the records that lie whole in [cursor, end); `last` says that end is the text's
// end, where every search stops. Otherwise the walk stops at a record that runs past end,
// with the cursor on its marker. `offset` is the input's offset of the cursor, for the
// progress line.
const char* whole_records(const char* cursor, const char* end, bool last, uint64_t offset,
                          out_stream* table, table_result* result) {
    const char* const start = cursor;
    for (const char* next_progress = cursor; *cursor == '>';) {
        if (cursor >= next_progress) {
            base::progress_at(offset + static_cast<uint64_t>(cursor - start));
            next_progress = cursor + progress_step;
        }
        const char* header = cursor + 1;
        const char* header_end = find_lf_or_zero(header, end);
        if (header_end == end && !last) return cursor;
        if (*header_end != '\n') {
            result->malformed = true;
            result->zero_byte = header_end < end;
            return cursor;
        }
        const char* sequence = header_end + 1;
        const char* sequence_end = find_lf_or_zero(sequence, end);
        if (sequence_end == end && !last) return cursor;
        write_row(table, header, static_cast<uint64_t>(header_end - header),
                  static_cast<uint64_t>(sequence_end - sequence));
        ++result->records;
        // After a sequence line that ends at the end of the text this is the second
        // trailing zero byte, which ends the walk.
        cursor = sequence_end + 1;
    }
    return cursor;
}

// A header whose sequence line runs on past the window waits here for its length: the
// window moves on without the sequence line, which is never held whole. Held in memory as
// far as the window is, and past that in TMPDIR as the window is.
struct held_header {
    window_buffer bytes;
    uint64_t cap = 0;
};

[[nodiscard]] bool hold(held_header* held, uint64_t memory_limit, const char* header,
                        uint64_t size) {
    if (held->bytes.data() == nullptr || size > held->cap) { // an empty one is written too
        const uint64_t cap = std::max({size, 2 * held->cap, uint64_t{256}});
        held->bytes.limit_memory(memory_limit);
        if (!held->bytes.resize(cap, 0)) return false; // the buffer noted why
        held->cap = cap;
    }
    if (size > 0) std::memcpy(held->bytes.data(), header, size);
    held->bytes.wrote(0, size);
    return true;
}

struct stream_walk {
    input_reader* input;
    out_stream* table;
    table_result* result;
    const char* cursor; // in the window
    held_header held;
};

const char* window_end(const input_reader& input) {
    const text_view window = input.window();
    return window.data + window.size;
}

bool failed(stream_status status) {
    return status != stream_status::ok && status != stream_status::end;
}

// The header of the record at *cursor runs past the window: the window moves on keeping it,
// and each search goes on where the last one stopped, so that a header of many blocks is
// searched once. *header_end is its LF, or the zero byte or stream end that cuts it.
stream_status find_header_end(input_reader* input, const char** cursor, const char** header_end) {
    const char* searched = *cursor + 1;
    for (;;) {
        const char* end = window_end(*input);
        searched = find_lf_or_zero(searched, end);
        if (searched < end || input->ended()) break;
        const uint64_t ahead = static_cast<uint64_t>(searched - *cursor);
        const stream_status status = input->advance(*cursor);
        if (failed(status)) return status;
        *cursor = input->window().data;
        searched = *cursor + ahead;
    }
    *header_end = searched;
    return stream_status::ok;
}

// A sequence line that reaches the window's end goes on in the next windows; *length counts
// its bytes so far, *sequence_end is where it ends in the last window read.
stream_status measure_rest(input_reader* input, uint64_t* length, const char** sequence_end) {
    for (;;) {
        const stream_status status = input->advance(window_end(*input));
        if (failed(status)) return status;
        const char* from = input->window().data;
        const char* end = window_end(*input);
        const char* found = find_lf_or_zero(from, end);
        *length += static_cast<uint64_t>(found - from);
        if (found < end || input->ended()) {
            *sequence_end = found;
            return stream_status::ok;
        }
    }
}

// The record at the cursor runs past the window.
stream_status straddling_record(stream_walk* walk) {
    input_reader* input = walk->input;
    const char* header_end = nullptr;
    stream_status status = find_header_end(input, &walk->cursor, &header_end);
    if (failed(status)) return status;
    if (*header_end != '\n') {
        walk->result->malformed = true;
        walk->result->zero_byte = header_end < window_end(*input);
        return stream_status::ok;
    }
    const char* header = walk->cursor + 1;
    const uint64_t header_size = static_cast<uint64_t>(header_end - header);
    const char* sequence = header_end + 1;
    const char* end = window_end(*input);
    const char* sequence_end = find_lf_or_zero(sequence, end);
    uint64_t length = static_cast<uint64_t>(sequence_end - sequence);
    if (sequence_end == end && !input->ended()) {
        if (!hold(&walk->held, input->memory_limit(), header, header_size))
            return stream_status::out_of_memory;
        header = walk->held.bytes.data();
        status = measure_rest(input, &length, &sequence_end);
        if (failed(status)) return status;
    }
    write_row(walk->table, header, header_size, length);
    ++walk->result->records;
    walk->cursor = sequence_end + 1;
    return stream_status::ok;
}

// The walk stopped before the input's end: the rest is still read.
stream_status drained(input_reader* input) {
    const stream_status status = input->drain();
    return status == stream_status::end ? stream_status::ok : status;
}

} // namespace

stream_status table_scan(input_reader* input, out_stream* table, table_result* result) {
    *result = {0, false, false, false};
    stream_walk walk{input, table, result, input->window().data, {}};
    for (;;) {
        const char* end = window_end(*input);
        const uint64_t offset =
            input->offset() + static_cast<uint64_t>(walk.cursor - input->window().data);
        walk.cursor = whole_records(walk.cursor, end, input->ended(), offset, table, result);
        if (result->malformed) return drained(input);
        if (walk.cursor > end || (walk.cursor == end && input->ended())) return stream_status::ok;
        if (walk.cursor == end) {
            const stream_status status = input->advance(end);
            if (failed(status)) return status;
            walk.cursor = input->window().data;
        } else if (*walk.cursor != '>') {
            result->questionable = true;
            return drained(input);
        } else {
            const stream_status status = straddling_record(&walk);
            if (failed(status)) return status;
            if (result->malformed) return drained(input);
        }
    }
}

} // namespace qrix
