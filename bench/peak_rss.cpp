// Runs a command and writes to REPORT, as "KIB STATUS ANON_KIB SECONDS":
// - KIB, the peak resident set size of the largest process of the command's tree (so `sh -c`
//   around a pipeline reports its biggest member), pages of mapped files included;
// - STATUS, its exit status (128 plus the signal number when killed);
// - ANON_KIB, the peak over samples taken every 5 ms of the anonymous memory (RssAnon) of all
//   the tree's processes together: mapped files, whose pages the kernel can drop and read
//   again, do not count, so a tool that maps its input shows what it really holds;
// - SECONDS, the wall time from start to exit.
//
//   peak_rss REPORT COMMAND [ARG...]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr long sample_interval_ns = 5'000'000;

int exit_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 255;
}

// The parent of a process, from /proc/PID/stat: the field after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
pid_t parent_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    char line[1024];
    size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    const char* name_end = std::strrchr(line, ')');
    if (name_end == nullptr) return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(name_end + 1, " %c %d", &state, &parent) != 2) return 0;
    return parent;
}

// The command's process and its descendants alive now. Processes come and go during the
// scan: one missed here is caught by the next sample.
std::vector<pid_t> tree_of(pid_t root) {
    std::unordered_map<pid_t, pid_t> parents;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            pid_t pid = std::atoi(entry->d_name);
            parents[pid] = parent_of(pid);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

long anonymous_kib(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::sscanf(line, "RssAnon: %ld", &kib) == 1) break;
    std::fclose(file);
    return kib;
}

long tree_anonymous_kib(pid_t root) {
    long total = 0;
    for (pid_t pid : tree_of(root))
        total += anonymous_kib(pid);
    return total;
}

double seconds_since(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9;
}

void advance(timespec& time, long ns) {
    time.tv_nsec += ns;
    while (time.tv_nsec >= 1'000'000'000) {
        time.tv_nsec -= 1'000'000'000;
        ++time.tv_sec;
    }
}

struct Outcome {
    int status = 255;
    long peak_anonymous_kib = 0;
};

// Samples the tree until the command exits. A process that has exited but is not yet reaped
// holds no memory, so the sample that last sees the command alive is its last word.
Outcome sample_until_exit(pid_t child) {
    Outcome outcome;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        int wait_status = 0;
        pid_t done = ::waitpid(child, &wait_status, WNOHANG);
        if (done == child) {
            outcome.status = exit_status(wait_status);
            return outcome;
        }
        if (done < 0 && errno != EINTR) return outcome;
        long kib = tree_anonymous_kib(child);
        if (kib > outcome.peak_anonymous_kib) outcome.peak_anonymous_kib = kib;
        advance(next, sample_interval_ns);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss REPORT COMMAND [ARG...]\n");
        return 1;
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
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
    Outcome outcome = sample_until_exit(child);
    double seconds = seconds_since(start);
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr ||
        std::fprintf(report, "%ld %d %ld %.3f\n", usage.ru_maxrss, outcome.status,
                     outcome.peak_anonymous_kib, seconds) < 0 ||
        std::fclose(report) != 0) {
        std::perror("peak_rss: report");
        return 2;
    }
    return outcome.status;
}
