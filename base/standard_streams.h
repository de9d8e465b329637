// The standard descriptors at the edges of a run: closed ones at the start, where the
// messages go, and the status of a run whose messages could not be written.
#pragma once
#include <cstdio>

namespace base {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes one of their numbers and receives its messages.
void open_closed_standard_descriptors();

// Takes broken pipes as failed writes instead of the end of the run (SIGPIPE is ignored), so
// that every other output is written whole first.
void hold_broken_pipes();

// Tells of an output's failed write: a broken pipe on standard output's own pipe means that
// its reader left, and the run then ends as a pipeline expects (see finish_run), printing
// nothing more.
void note_output_failure(int fd, int err);

// True when standard output writes to one of the named files: the same file, pipe or socket,
// or the same device (a terminal, /dev/full) by any of its names. Data would then be mixed
// with the messages, or a device that fails the data would fail them too. /dev/null as
// standard output is never one: it keeps neither.
[[nodiscard]] bool standard_output_is_one_of(char* const* names, int count);

// Sends every later message to standard error instead of standard output.
void send_messages_to_standard_error();
[[nodiscard]] int message_descriptor();

// Prints text as it is (the progress line is cleared first); after a write that failed,
// nothing more is printed, and the failure is remembered.
void say_text(const char* text);
// The same after formatting; the line must end in LF.
[[gnu::format(printf, 1, 2)]] void say_formatted(const char* format, ...);

// Writes a line of its own to standard error whatever the messages do, after them: a hint
// beside the messages. A hint that cannot be written is lost and changes nothing else.
[[gnu::format(printf, 1, 2)]] void tell_formatted(const char* format, ...);

// The exit status of a run that would end with status: when a message could not be written
// to standard output in a run that would end with status 0, the run ends with status 2 and
// its diagnostic line says so. When standard output's reader left while data went there, the
// run, whose outputs are all closed by now, ends by SIGPIPE instead, as a program that was
// killed by it, with no line. The recorded diagnostic line, if any,
// is written to standard error after the messages.
[[nodiscard]] int finish_run(int status);

} // namespace base
