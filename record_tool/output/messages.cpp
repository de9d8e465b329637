/*
 * Chooses the text and exit status for each outcome and composes the run's messages, leaving the
 * printing itself to the base stream functions. Ordinary lines go through the say functions, and
 * the hints about skipped list lines through a separate telling function. report() comes last in a
 * run, since it prints the outcome's line and then lets finish_run settle the status.
 */
#include "messages.h"

#include <cstdio>

#include "base/standard_streams.h"

namespace qrix {

outcome_line describe(outcome how) {
    switch (how) {
    case outcome::done:
        return {"Done.\n", 0};
    case outcome::usage:
        return {"Usage: qrix in.lin.fasta [in.map.txt] out.table.txt [out.filt.fasta]\n", 1};
    case outcome::cannot_open:
        return {"I/O ERROR. Check filenames.\n", 2};
    case outcome::list_unreadable:
        return {"I/O ERROR.\n", 2};
    case outcome::not_read:
        return {"I/O ERROR. Could not read input.\n", 2};
    case outcome::malformatted:
        return {"ERROR: malformatted input fasta.\n", 1};
    case outcome::input_changed:
        return {"I/O ERROR. Input changed while reading.\n", 2};
    case outcome::not_written:
        return {"I/O ERROR. Could not write output.\n", 2};
    case outcome::out_of_memory:
        return {"ERROR: out of memory.\n", 3};
    }
    // Reached only by a value outside the enumerators; with no default label, the compiler can
    // still warn about an outcome that lacks a case.
    return {"ERROR: out of memory.\n", 3};
}

// The line is passed as an argument and not as the format, so a percent sign in it prints as it
// stands.
void say(const char* line) {
    base::say_formatted("%s\n", line);
}

void say_count(const char* format, unsigned long long n) {
    base::say_formatted(format, n);
}

void say_counts(const char* format, unsigned long long a, unsigned long long b,
                unsigned long long c) {
    base::say_formatted(format, a, b, c);
}

void tell_skip_causes(const skip_causes& causes, unsigned long long skipped) {
    const struct {
        uint64_t lines;
        const char* why;
    } told[] = {
        {causes.carriage_return, "end with a carriage return; the list has Windows line ends "
                                 "(dos2unix or tr -d '\\r' removes them)"},
        {causes.past_space, "name the start of a header whose ID goes on past a space; IDs end "
                            "at the first TAB or line end"},
        {causes.marker, "begin with '>'; list lines hold the IDs without it"},
    };
    // With 3 carriage-return lines among 5 skipped, the output begins "qrix: 3 of 5 skipped list
    // lines end with a carriage return"; a cause with a count of 0 prints nothing.
    for (const auto& cause : told)
        if (cause.lines > 0)
            base::tell_formatted("qrix: %llu of %llu skipped list lines %s\n",
                                 static_cast<unsigned long long>(cause.lines), skipped, cause.why);
}

int report(outcome how) {
    const outcome_line line = describe(how);
    base::say_text(line.text);
    return base::finish_run(line.status);
}

} // namespace qrix
