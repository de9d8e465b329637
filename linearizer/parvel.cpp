// parvel: turns a FASTA file whose sequences are wrapped over many lines into linear FASTA,
// one header line and one sequence line per record.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linearize.h"

namespace parvel {
namespace {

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

outcome outcome_of(copy_status status) {
    switch (status) {
    case copy_status::ok:
        return outcome::done;
    case copy_status::read_failed:
        return outcome::not_read;
    case copy_status::write_failed:
        return outcome::not_written;
    case copy_status::out_of_memory:
        return outcome::out_of_memory;
    }
    return outcome::out_of_memory;
}

// Messages go to standard error when standard output is the output file itself (a pipe, a
// socket or a regular file), so that they never land inside the linear FASTA.
FILE* message_stream(const char* output) {
    struct stat out, st;
    if (fstat(STDOUT_FILENO, &out) != 0 ||
        !(S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode)))
        return stdout;
    const bool same = stat(output, &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    return same ? stderr : stdout;
}

// Where messages go, for the bus-error handler, which cannot use the stream.
int message_fd = STDOUT_FILENO;

// A mapped input that another process truncates raises SIGBUS on the first read past its new
// end: the run then ends as a failed read instead of a bus error.
void on_bus_error(int) {
    const outcome_line line = describe(outcome::not_read);
    [[maybe_unused]] const ssize_t ignored = write(message_fd, line.text, std::strlen(line.text));
    _exit(line.status);
}

void catch_bus_errors(FILE* messages) {
    message_fd = fileno(messages);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_bus_error;
    sigaction(SIGBUS, &action, nullptr);
}

int report(outcome how, FILE* messages) {
    const outcome_line line = describe(how);
    if (line.text != nullptr) {
        std::fputs(line.text, messages);
        std::fflush(messages);
    }
    return line.status;
}

class owned_fd {
  public:
    explicit owned_fd(int fd) : fd_(fd) {}
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() {
        if (fd_ >= 0) close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    // Closes the descriptor now; false when the close reports a failed write.
    [[nodiscard]] bool close_now() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

bool same_regular_file(int fd, int other) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the output as "wb" would, except that an output that is the input itself (by name or
// through a link) is detected before it is emptied, and then left exactly as it was. Only a
// file that holds bytes is emptied: the file system takes the emptying of a file as the sign
// of a rewrite and forces the whole new content to disk when it is closed.
int open_output(const char* path, int input) {
    owned_fd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) return -1;
    struct stat st;
    if (same_regular_file(fd.get(), input) || fstat(fd.get(), &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd.get(), 0) != 0))
        return -1;
    return dup(fd.get());
}

outcome run(const char* input, const char* output) {
    const owned_fd in(open(input, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return outcome::cannot_open;
    owned_fd out(open_output(output, in.get()));
    if (out.get() < 0) return outcome::cannot_open;
    const outcome how = outcome_of(linearize_fd(in.get(), out.get(), line_piece, io_block));
    if (!out.close_now() && how == outcome::done) return outcome::not_written;
    return how;
}

} // namespace
} // namespace parvel

int main(int argc, char** argv) {
    using namespace parvel;
    if (argc != 3) return report(outcome::usage, stdout);
    FILE* const messages = message_stream(argv[2]);
    catch_bus_errors(messages);
    return report(run(argv[1], argv[2]), messages);
}
