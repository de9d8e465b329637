// parvel: turns a FASTA file whose sequences are wrapped over many lines into linear FASTA,
// one header line and one sequence line per record.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linearize.h"

using namespace parvel;

namespace {

[[noreturn]] void finish(const char* message, int status) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::exit(status);
}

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
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (same_regular_file(fd, input) || fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

void report(copy_status status) {
    switch (status) {
    case copy_status::ok:
        return;
    case copy_status::read_failed:
        finish("I/O ERROR. Could not read input.\n", 2);
    case copy_status::write_failed:
        finish("I/O ERROR. Could not write output.\n", 2);
    case copy_status::out_of_memory:
        finish("ERROR: out of memory.\n", 3);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) finish("Usage: infile.bad.fasta outfile.good.fasta\n", 1);
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) finish("I/O ERROR. Check filenames.\n", 2);
    const int out = open_output(argv[2], in);
    if (out < 0) finish("I/O ERROR. Check filenames.\n", 2);
    report(linearize_fd(in, out, line_piece, io_block));
    if (close(out) != 0) finish("I/O ERROR. Could not write output.\n", 2);
    return 0;
}
