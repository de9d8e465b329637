// One progress line on standard error while a long run reads its input, when standard error
// is a terminal: the bytes read, the input's size where it is known, and the rate. It shows
// after the run has worked for a second, is rewritten at most four times a second, and is
// cleared before any message and at the end. Its cost is one clock read per call, and none
// when standard error is not a terminal.
#pragma once
#include <cstddef>
#include <cstdint>

namespace base {

struct progress_meter {
    bool on;         // standard error is a terminal
    bool shown;      // a line is on the terminal now
    uint64_t total;  // the input's size; 0 when unknown
    int64_t started; // nanoseconds on the monotonic clock
    int64_t next;    // no line is drawn before this time
};

constexpr int64_t progress_delay = 1'000'000'000; // the run has worked for a second
constexpr int64_t progress_period = 250'000'000;  // four lines a second at most
constexpr size_t progress_line_room = 96;

[[nodiscard]] progress_meter meter_start(bool on, int64_t now);

// The line to draw after bytes at time now, put at line (progress_line_room bytes); returns
// its size, 0 when none is due. It begins with CR and ends by erasing the rest of the line.
[[nodiscard]] size_t meter_step(progress_meter* meter, uint64_t bytes, int64_t now, char* line);

// The process's own meter, over standard error.

// Starts the clock; the meter is on only when standard error is a terminal.
void progress_start();
// The input's size, once it is known.
void progress_total(uint64_t total);
// Bytes of the input read so far: one call per large block.
void progress_at(uint64_t bytes);
// Clears the line when one is shown; async-signal-safe.
void progress_clear();

} // namespace base
