/*
 * Each run here forks, and the child moves to the given folder, rewires its standard streams and
 * becomes the program, while the parent waits and turns the wait status into one number. Output
 * and errors pass through two hidden files in that folder, which are read back and then removed; a
 * terminal run reads its screen from the pseudo-terminal instead. Around this stand helpers that
 * build, read and compare files and folders, and a class that owns a memory-limited cgroup. A
 * helper that cannot set up its work mostly aborts the test process, but the memory group only
 * reports that it was not made.
 */
#include "run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to execve as it stands at the fork, so a variable set with setenv in the test, such as
// TMPDIR, reaches the program.
extern char** environ;

namespace {

// In the child: standard input from in_fd, or else from in_path opened in dir; standard
// output and error to files in dir.
[[noreturn]] void exec_in(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, int in_fd, const std::string& in_path,
                          int out_fd = -1) {
    // An ignored SIGPIPE would survive execve; the program gets the default disposition.
    signal(SIGPIPE, SIG_DFL);
    // This comes before every open and the execve, so relative paths, the program's own included,
    // are resolved in dir. Status 126 marks a failed setup, 127 a failed execve.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (in_fd < 0) in_fd = open(in_path.c_str(), O_RDONLY);
    const int out = out_fd >= 0 ? out_fd : open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out < 0 || err < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers that the
    // child copied from the test process, which exit would run and flush a second time.
    _exit(127);
}

// Blocks until the child has ended, so its files are complete when read. They are removed so that
// a later folder_contents lists only what the program left. After a run with its own out_fd there
// is no .stdout: out is then "" and the removal does nothing.
run_result collect(pid_t pid, const std::string& dir) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run_result r;
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(dir + "/.stdout");
    r.err = read_file(dir + "/.stderr");
    std::filesystem::remove(dir + "/.stdout");
    std::filesystem::remove(dir + "/.stderr");
    return r;
}

// Feeds bytes into fd until all are written or the reader has gone away.
void feed(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, a reader that has gone away shows up here as a failed write, and
        // the remaining bytes are dropped without an error.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

// A helper that cannot do its work fails the test at once, saying what went wrong, rather
// than let a test compare the outputs of a run that never happened.
[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "test helper: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

pid_t fork_or_give_up() {
    const pid_t pid = fork();
    if (pid < 0) give_up("fork failed");
    return pid;
}

} // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, const std::string& stdin_path) {
    const pid_t pid = fork_or_give_up();
    if (pid == 0) exec_in(program, args, dir, -1, stdin_path.empty() ? "/dev/null" : stdin_path);
    return collect(pid, dir);
}

run_result run_program_piped(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir, const std::string& stdin_bytes) {
    int fds[2];
    if (pipe(fds) != 0) give_up("pipe failed");
    // A program that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork_or_give_up();
    if (pid == 0) {
        // If the child kept this copy of the write end, the program would hold its own input open
        // and never see its end.
        close(fds[1]);
        exec_in(program, args, dir, fds[0], "");
    }
    // With the parent's read end gone, a write fails once the program has closed its input;
    // otherwise feed could block forever on a full pipe.
    close(fds[0]);
    feed(fds[1], stdin_bytes);
    // Ends the program's input. It must come before collect, or a program that reads to the end
    // and a parent that waits for it would block each other.
    close(fds[1]);
    return collect(pid, dir);
}

int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir, int out_fd) {
    const pid_t pid = fork_or_give_up();
    if (pid == 0) exec_in(program, args, dir, -1, "/dev/null", out_fd);
    return pid;
}

// If out_fd leads to a pipe, it has to be drained before this call, since a program blocked on a
// full pipe never ends.
run_result wait_for_program(int pid, const std::string& dir, std::string out) {
    run_result r = collect(pid, dir);
    r.out = std::move(out);
    return r;
}

std::string make_scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fasta-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) give_up("cannot make a scratch folder " + pattern);
    return pattern;
}

void remove_tree(const std::string& dir) {
    // The error_code form does not throw on file system errors, which matters because scratch_dir
    // calls this from its destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    // Checked after close, so that an error in writing out the last buffered bytes is caught too.
    if (f.fail()) give_up("cannot write " + path);
}

// A file that cannot be opened gives "", just like an empty one; file_exists tells them apart.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // The link itself is looked at, not its target, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::map<std::string, std::string> folder_contents(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        // Lexically: a link must keep its own name, not take its target's.
        const std::string name = e.path().lexically_relative(dir).string();
        // Asked first, because is_directory follows links and would report a link to a folder as a
        // folder.
        if (e.is_symlink())
            contents[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            contents[name + "/"] = "";
        else
            contents[name] = read_file(e.path().string());
    }
    return contents;
}

std::size_t page_size() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

namespace {

// Here n counts bytes of the source, not characters of the result. Backslashes are doubled so that
// a literal \x41 in the text cannot be mistaken for an escaped byte.
std::string escaped(const std::string& bytes, size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < bytes.size() && i < from + n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            s += "\\\\";
        } else if (c >= 32 && c < 127) {
            s += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

} // namespace

std::string first_difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    // Shows up to 16 bytes before the difference: at 100, the 48 bytes from 84 through 131. When
    // one text is a prefix of the other, the difference is at the shorter one's length.
    const size_t from = at < 16 ? 0 : at - 16;
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(at) + ": actual \"" +
           escaped(actual, from, 48) + "\", expected \"" + escaped(expected, from, 48) + "\"";
}

std::string folder_difference(const std::map<std::string, std::string>& actual,
                              const std::map<std::string, std::string>& expected) {
    for (const auto& [path, bytes] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) return path + " is missing";
        const std::string difference = first_difference(found->second, bytes);
        if (!difference.empty()) return path + ": " + difference;
    }
    for (const auto& entry : actual)
        if (expected.count(entry.first) == 0) return entry.first + " should not exist";
    return "";
}

terminal_result run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                const std::string& dir) {
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) give_up("forkpty failed");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    terminal_result r{0, ""};
    char buffer[4096];
    // The terminal reports EIO once the program and every descriptor of it have closed.
    for (;;) {
        // The screen is read to its end before waitpid, since a program whose terminal buffer is
        // full would wait for a reader.
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.screen.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

namespace {

// Writes text to a file of the cgroup file system; false when it refuses.
bool write_control(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // Forces the write now, so that a refusal by the kernel shows in good().
    file.flush();
    return file.good();
}

} // namespace

memory_group::memory_group(unsigned long long bytes) {
    static int groups = 0;
    // The process id keeps test processes running side by side apart, the counter the groups
    // within one process.
    const std::string name =
        "/qrix-tests-" + std::to_string(getpid()) + "-" + std::to_string(groups++);
    const bool v1 = std::filesystem::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    const std::string path = (v1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup") + name;
    if (mkdir(path.c_str(), 0755) != 0) return;
    const std::string limit = std::to_string(bytes);
    const bool limited = v1 ? write_control(path + "/memory.limit_in_bytes", limit)
                            : write_control(path + "/memory.max", limit);
    if (!limited) {
        // path_ is still empty here, so the destructor would not remove this folder.
        rmdir(path.c_str());
        return;
    }
    if (v1) {
        static_cast<void>(write_control(path + "/memory.swappiness", "0"));
    } else {
        static_cast<void>(write_control(path + "/memory.swap.max", "0"));
    }
    path_ = path;
}

memory_group::~memory_group() {
    if (made()) rmdir(path_.c_str());
}

std::string memory_group::enter() const {
    // $$ is the shell's own process id, and what it starts afterwards inherits the group. The &&
    // keeps the command from running without the limit when the move fails. Meaningful only when
    // made() is true.
    return "echo $$ > " + path_ + "/cgroup.procs && ";
}
