// Runs a command and writes its peak resident set size in KiB and its exit status (128 plus
// the signal number when killed) to REPORT, as "KIB STATUS". The peak is that of the largest
// process of the command's tree, so `sh -c` around a pipeline reports its biggest member.
//
//   peak_rss REPORT COMMAND [ARG...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int exit_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 255;
}

int wait_for(pid_t child) {
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0)
        if (errno != EINTR) return 255;
    return exit_status(wait_status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss REPORT COMMAND [ARG...]\n");
        return 1;
    }
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("peak_rss: fork");
        return 2;
    }
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = wait_for(child);
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld %d\n", usage.ru_maxrss, status) < 0 ||
        std::fclose(report) != 0) {
        std::perror("peak_rss: report");
        return 2;
    }
    return status;
}
