// Filter mode's engine: one pass over the input ranks every entry among the list's lines and
// keeps only the entries that match a line (and, for an input not in memory, their records);
// then every line's record is copied, in list order, with its table row. Memory follows the
// list and the matches, never the input's size.
#pragma once
#include <cstdint>
#include <memory>

#include "filter_policy.h"
#include "filter_summary.h"
#include "text_view.h"

namespace qrix {

class out_stream;
class input_reader;

struct filter_state;
struct filter_state_free {
    void operator()(filter_state* state) const noexcept;
};

// What the pass gathers, for the copies: the list's lines, the ranking, the store of the
// records found. Move-only: it owns them, and only the functions here reach them.
struct filter_work {
    std::unique_ptr<filter_state, filter_state_free> state;
};

// How many lines the list holds: it ends at the end of the view or at a zero byte where a
// line would start.
[[nodiscard]] uint64_t list_line_count(text_view list);

enum class stream_pass {
    done,
    text_not_kept,
    no_disk,
    out_of_memory,
    window_out_of_memory,
    unreadable,
    undecodable
};

// The pass over the input, in file order, a window at a time. Over a stream (a pipe, a
// decoder), whose text is gone once read, every matched record is stored as the pass meets
// it, in the block and past it in the store's file, and the matches of each ID are ordered by
// their records, or, where equal records write different copies, by the text the store kept
// for them; the copies then read stored_text(work). text_not_kept: that text was needed and
// TMPDIR could not keep it; no_disk: the store's file could not be written; out_of_memory also
// where the policy says that the list does not fit; window_out_of_memory: the stream's window
// could not grow to a record, in memory or in TMPDIR, and the stream noted why.
[[nodiscard]] stream_pass filter_collect(const filter_policy& policy, input_reader* input,
                                         text_view list, filter_work* work);

// The records that a stream's pass stored, which the copies read in place of its text.
[[nodiscard]] text_view stored_text(const filter_work& work);

// Whether the records found were stored whole, and in memory.
[[nodiscard]] bool filter_stored(const filter_work& work);
[[nodiscard]] bool filter_stored_in_memory(const filter_work& work);

// Whether a stream's pass ordered equal records by the text that its store kept.
[[nodiscard]] bool filter_read_kept_text(const filter_work& work);

// Every entry of the input: the size of the sorted index that the lines are looked up in.
[[nodiscard]] uint64_t filter_entries(const filter_work& work);

// Finds every line's record and writes the records and rows; `input` is the text the pass
// read, or stored_text(*work) after a stream's. False when memory runs out; then nothing was
// written.
[[nodiscard]] bool filter_write(const filter_policy& policy, text_view input, filter_work* work,
                                out_stream* table, out_stream* filtered, filter_summary* summary);

} // namespace qrix
