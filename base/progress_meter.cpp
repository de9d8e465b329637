/*
 * Times and draws a progress line. The meter_ functions take the time as an argument and only
 * compose text; the progress_ functions apply them to one process-wide meter, adding the real
 * clock and the write to the terminal. progress_start replaces the whole meter, so a total set
 * before it is lost.
 */
#include "progress_meter.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace base {
namespace {

// Off until progress_start, so earlier calls to progress_at and progress_clear draw nothing.
progress_meter process_meter{false, false, 0, 0, 0};

int64_t clock_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// "812 B", "3.4 MiB", "1.2 GiB": three figures at most are worth reading on a moving line.
void put_size(char* to, size_t room, double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    // 1536 bytes become 1.5 KiB. The division stops at the last unit, so 2048 TiB stays "2048.0
    // TiB".
    while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        ++unit;
    }
    if (unit == 0)
        std::snprintf(to, room, "%.0f B", bytes);
    else
        std::snprintf(to, room, "%.1f %s", bytes, units[unit]);
}

// An array rather than a pointer, so that sizeof gives its length without a strlen.
constexpr char erase_line[] = "\r\033[K";

} // namespace

progress_meter meter_start(bool on, int64_t now) {
    return progress_meter{on, false, 0, now, now + progress_delay};
}

size_t meter_step(progress_meter* meter, uint64_t bytes, int64_t now, char* line) {
    if (!meter->on || now < meter->next) return 0;
    // Counted from now, not from the missed time: a call that comes late, at 3 s, makes the next
    // line due at 3.25 s, with no burst to catch up.
    meter->next = now + progress_period;
    meter->shown = true;
    // At least 1 for a meter from meter_start, whose first line waits for progress_delay, so the
    // rate never divides by zero.
    const double seconds = static_cast<double>(now - meter->started) / 1e9;
    // The largest 64-bit count prints as "16777216.0 TiB", 14 characters and the NUL.
    char read[16], total[16], rate[16];
    put_size(read, sizeof read, static_cast<double>(bytes));
    put_size(total, sizeof total, static_cast<double>(meter->total));
    put_size(rate, sizeof rate, static_cast<double>(bytes) / seconds);
    const int n =
        meter->total > 0
            ? std::snprintf(line, progress_line_room, "\r%s of %s, %s/s\033[K", read, total, rate)
            : std::snprintf(line, progress_line_room, "\r%s, %s/s\033[K", read, rate);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void progress_start() {
    process_meter = meter_start(isatty(STDERR_FILENO) == 1, clock_now());
}

void progress_total(uint64_t total) {
    process_meter.total = total;
}

void progress_at(uint64_t bytes) {
    if (!process_meter.on) return;
    char line[progress_line_room];
    const size_t n = meter_step(&process_meter, bytes, clock_now(), line);
    // A line that cannot be drawn is no fault of the run.
    if (n > 0) [[maybe_unused]]
        const ssize_t ignored = write(STDERR_FILENO, line, n);
}

void progress_clear() {
    if (!process_meter.shown) return;
    // Reset before the write, so that a signal handler interrupting the write finds nothing left
    // to clear.
    process_meter.shown = false;
    [[maybe_unused]] const ssize_t ignored =
        write(STDERR_FILENO, erase_line, sizeof erase_line - 1);
}

} // namespace base
