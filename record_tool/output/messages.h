// What qrix tells its user: every line it prints, and the exit status that goes with each way
// a run can end. Messages go to standard output, or to standard error when standard output is
// one of the run's data streams, so that they never land inside the data.
#pragma once

#include "filter_summary.h"

namespace qrix {

enum class outcome {
    done,
    usage,
    cannot_open,     // the input or an output cannot be opened or viewed
    list_unreadable, // the ID list cannot be opened or viewed
    not_read,        // a compressed input is damaged or cut short, or can't be decoded
    malformatted,
    input_changed,
    not_written,
    out_of_memory,
};

struct outcome_line {
    const char* text; // one line, with its LF
    int status;
};

[[nodiscard]] outcome_line describe(outcome how);

// Prints one message line (the LF is added) or a formatted count line.
void say(const char* line);
void say_count(const char* format, unsigned long long n);
void say_counts(const char* format, unsigned long long a, unsigned long long b,
                unsigned long long c);

// After a filter run's summary: on standard error, a line per cause that the list lines that
// found nothing were checked for and that some of them have, each with its count.
void tell_skip_causes(const skip_causes& causes, unsigned long long skipped);

// Prints the outcome's line, then the failure's diagnostic line on standard error, and
// returns the status: 2 in place of 0 when the messages could not be written.
[[nodiscard]] int report(outcome how);

} // namespace qrix
