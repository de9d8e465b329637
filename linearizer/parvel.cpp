// parvel: turns a FASTA file whose sequences are wrapped over many lines into linear FASTA,
// one header line and one sequence line per record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bus_error.h"
#include "base/diagnostic.h"
#include "base/owned_fd.h"
#include "base/progress_meter.h"
#include "base/standard_streams.h"
#include "linearize.h"

namespace parvel {
namespace {

using base::owned_fd;

enum class outcome { done, usage, cannot_open, not_read, not_written, out_of_memory };

struct outcome_line {
    const char* text; // nullptr: nothing is printed
    int status;
};

outcome_line describe(outcome how) {
    switch (how) {
    case outcome::done:
        return {nullptr, 0};
    case outcome::usage:
        return {"Usage: infile.bad.fasta outfile.good.fasta\n", 1};
    case outcome::cannot_open:
        return {"I/O ERROR. Check filenames.\n", 2};
    case outcome::not_read:
        return {"I/O ERROR. Could not read input.\n", 2};
    case outcome::not_written:
        return {"I/O ERROR. Could not write output.\n", 2};
    case outcome::out_of_memory:
        return {"ERROR: out of memory.\n", 3};
    }
    return {"ERROR: out of memory.\n", 3};
}

// The diagnostic line of each failure names the file at fault; the reason was noted where
// the failure happened.
outcome failed(outcome how, const char* what, const char* name) {
    base::record_failure(what, name);
    return how;
}

outcome outcome_of(copy_status status, const char* input, const char* output) {
    switch (status) {
    case copy_status::ok:
        return outcome::done;
    case copy_status::read_failed:
        return failed(outcome::not_read, "", input);
    case copy_status::write_failed:
        return failed(outcome::not_written, "cannot write output", output);
    case copy_status::out_of_memory:
        return failed(outcome::out_of_memory, "", input);
    }
    return outcome::out_of_memory;
}

int report(outcome how) {
    const outcome_line line = describe(how);
    if (line.text != nullptr) base::say_text(line.text);
    return base::finish_run(line.status);
}

bool same_regular_file(int fd, int other) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int refused(const char* reason) {
    base::note_reason(reason);
    return -1;
}

int failed_with_errno() {
    base::note_errno(errno);
    return -1;
}

// Opens the output as "wb" would, except that an output that is the input itself (by name or
// through a link) is detected before it is emptied, and then left exactly as it was. Only a
// file that holds bytes is emptied: the file system takes the emptying of a file as the sign
// of a rewrite and forces the whole new content to disk when it is closed.
int open_output(const char* path, int input) {
    owned_fd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return failed_with_errno();
    if (same_regular_file(fd.get(), input)) return refused("it is the input");
    struct stat st;
    if (fstat(fd.get(), &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd.get(), 0) != 0))
        return failed_with_errno();
    return fd.release();
}

// A regular input that another process rewrites in place while it is joined, or cuts short,
// changes its size or its modification time.
bool changed_since(int fd, const struct stat& before) {
    struct stat now;
    if (!S_ISREG(before.st_mode)) return false;
    return fstat(fd, &now) != 0 || now.st_size != before.st_size ||
           now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

outcome cannot_open(const char* what, const char* name, int err) {
    base::note_errno(err);
    return failed(outcome::cannot_open, what, name);
}

outcome run(const char* input, const char* output) {
    const owned_fd in(open(input, O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return cannot_open("cannot open input", input, errno);
    // A directory is refused here, before the output is touched.
    struct stat seen;
    if (fstat(in.get(), &seen) != 0) return cannot_open("cannot read input", input, errno);
    if (S_ISDIR(seen.st_mode)) return cannot_open("cannot read input", input, EISDIR);
    if (S_ISREG(seen.st_mode)) base::progress_total(static_cast<uint64_t>(seen.st_size));
    owned_fd out(open_output(output, in.get()));
    if (!out.valid()) return failed(outcome::cannot_open, "cannot open output", output);
    const outcome how =
        outcome_of(linearize_fd(in.get(), out.get(), line_piece, io_block), input, output);
    if (how == outcome::done && changed_since(in.get(), seen)) {
        base::note_reason("the file changed while it was read");
        return failed(outcome::not_read, "", input);
    }
    errno = 0;
    if (!out.close_now() && how == outcome::done) {
        base::note_errno(errno != 0 ? errno : EIO);
        return failed(outcome::not_written, "cannot write output", output);
    }
    return how;
}

} // namespace
} // namespace parvel

int main(int argc, char** argv) {
    using namespace parvel;
    base::open_closed_standard_descriptors();
    base::hold_broken_pipes();
    base::set_program_name("parvel");
    base::progress_start();
    if (argc != 3) {
        static char reason[64];
        std::snprintf(reason, sizeof reason, "2 file names are expected, %d given", argc - 1);
        base::note_reason(reason);
        base::record_failure("usage", nullptr);
        return report(outcome::usage);
    }
    if (base::standard_output_is_one_of(argv + 2, 1)) base::send_messages_to_standard_error();
    base::catch_bus_errors(describe(outcome::not_read).text, 2);
    return report(run(argv[1], argv[2]));
}
