// The fault sweep: each system call and each allocation that the programs make after the
// loader is done fails, or comes up short, one at a time, and every such run must end the way
// the programs' message tables say.
//
// Two injectors, because neither sees everything:
// - strace's tampering (-e inject=CALL:error=ERRNO:when=K) for system calls. It sees every
//   call, the writes that the C library makes inside qrix's message stream and parvel's
//   included, which a preloaded library never sees.
// - fault_shim, preloaded, for allocations (malloc and its kin mostly make no system call)
//   and for short counts (strace can only skip a call and make up its count, which loses the
//   bytes; the shim really makes the call, with half the bytes asked for).
//
// The loader's calls are skipped with a marker: the shim's constructor makes one getppid
// call, after the loader has mapped and relocated every library and before main. The
// fault-free run, traced whole, gives for each kind of call how many come before the marker
// (L, the loader's) and how many after it (C); the k-th call after the marker is strace's
// when=L+k. Each faulted run is traced too and counts only if strace's "(INJECTED)" line is
// the k-th of its kind after the marker, so a loader that changes its calls cannot shift the
// sweep unnoticed.
//
// Usage: fault_sweep QRIX PARVEL SHIM [--jobs N] [--only RUN] [--verbose]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "known_faults.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Files and processes

[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "fault_sweep: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::string read_whole(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_whole(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) give_up("cannot write " + path.string());
}

// Every file under dir by its relative name; a folder maps to "/".
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        files[name] = e.is_directory() ? "/" : read_whole(e.path());
    }
    return files;
}

struct process_setup {
    std::vector<std::string> argv; // argv[0] is looked up in PATH
    std::vector<std::string> env;
    fs::path dir;
    const std::string* stdin_bytes = nullptr; // fed through a pipe; nullptr: /dev/null
    fs::path stderr_path;
};

struct child {
    pid_t pid;
    int out_fd; // the read end of the pipe that is its standard output
};

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& t : texts)
        pointers.push_back(const_cast<char*>(t.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The standard input pipe is filled and closed before the program starts, so that it reads
// the same bytes in the same calls on every run; the fixtures are far below a pipe's buffer.
int filled_pipe(const std::string& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) give_up("pipe");
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        give_up("filling a pipe");
    close(fds[1]);
    return fds[0];
}

child start_process(const process_setup& setup) {
    const int in = setup.stdin_bytes ? filled_pipe(*setup.stdin_bytes)
                                     : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out[2];
    if (in < 0 || pipe2(out, O_CLOEXEC) != 0) give_up("pipe");
    const int err = open(setup.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) give_up("cannot create " + setup.stderr_path.string());
    std::vector<char*> argv = c_strings(setup.argv);
    std::vector<char*> envp = c_strings(setup.env);
    const pid_t pid = fork();
    if (pid < 0) give_up("fork");
    if (pid == 0) {
        if (chdir(setup.dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 ||
            dup2(err, 2) < 0)
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(out[1]);
    close(err);
    return {pid, out[0]};
}

// Called once the child has ended: its output is small enough to wait in the pipe.
std::string drain(int fd) {
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return bytes;
}

int exit_code(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs one process to its end, for the fixtures and the fault-free runs.
int run_to_end(const process_setup& setup, std::string* out) {
    const child c = start_process(setup);
    int wstatus = 0;
    while (waitpid(c.pid, &wstatus, 0) < 0)
        if (errno != EINTR) give_up("waitpid");
    *out = drain(c.out_fd);
    return exit_code(wstatus);
}

// ---------------------------------------------------------------------------------------------
// The set of runs

struct fixture {
    std::string name;
    std::string bytes;
};

struct sweep_run {
    std::string name;
    std::string program; // "qrix" or "parvel"
    std::vector<std::string> args;
    std::string stdin_fixture;       // fed through a pipe; "": /dev/null
    bool messages_on_stderr = false; // an output is standard output
    int clean_status = 0;            // the fault-free run's status
};

const char wrapped_fasta[] = ">r1 first\nACGT\nAC\n>r2\nGGGG\nTT\nA\n>r3\tx\n\nCC\n>r4\n";
const char linear_fasta[] = ">r1 first\nACGTAC\n>r2\nGGGGTTA\n>r3\tx\nCC\n>r4\n\n";
const char id_list[] = "r2\nnone\nr1\tcomment\nr2\n";
const char malformed_fasta[] = ">r1\nAC\n>r2"; // ends inside a header line

// parvel on each format to a file and to a pipe, and from a pipe; qrix in both modes on a
// file, a pipe and a compressed input (gzip, whose decoder allocates nothing, and xz, whose
// library allocates as it goes), on wrapped and malformed input, with a list that is
// compressed or a pipe, and with standard output as an output.
std::vector<sweep_run> sweep_runs() {
    std::vector<sweep_run> runs;
    for (const char* ext : {"", ".gz", ".bz2", ".xz", ".zst"}) {
        const std::string input = std::string("wrapped.fa") + ext;
        const std::string format = *ext ? ext + 1 : "plain";
        runs.push_back({"parvel-" + format + "-to-file", "parvel", {input, "out.fa"}, "", false});
        runs.push_back(
            {"parvel-" + format + "-to-pipe", "parvel", {input, "/dev/stdout"}, "", true});
    }
    const std::vector<sweep_run> more = {
        {"parvel-gz-from-pipe", "parvel", {"/dev/stdin", "out.fa"}, "wrapped.fa.gz", false},
        {"qrix-table-file", "qrix", {"linear.fa", "table.txt"}, "", false},
        {"qrix-table-pipe", "qrix", {"/dev/stdin", "table.txt"}, "linear.fa", false},
        {"qrix-table-gzip", "qrix", {"linear.fa.gz", "table.txt"}, "", false},
        {"qrix-table-xz", "qrix", {"linear.fa.xz", "table.txt"}, "", false},
        {"qrix-filter-file", "qrix", {"linear.fa", "ids.txt", "table.txt", "hits.fa"}, "", false},
        {"qrix-filter-pipe",
         "qrix",
         {"/dev/stdin", "ids.txt", "table.txt", "hits.fa"},
         "linear.fa",
         false},
        {"qrix-filter-gzip",
         "qrix",
         {"linear.fa.gz", "ids.txt", "table.txt", "hits.fa"},
         "",
         false},
        {"qrix-list-gzip", "qrix", {"linear.fa", "ids.txt.gz", "table.txt", "hits.fa"}, "", false},
        {"qrix-list-pipe",
         "qrix",
         {"linear.fa", "/dev/stdin", "table.txt", "hits.fa"},
         "ids.txt",
         false},
        {"qrix-table-malformed", "qrix", {"malformed.fa", "table.txt"}, "", false, 1},
        {"qrix-filter-wrapped",
         "qrix",
         {"wrapped.fa", "ids.txt", "table.txt", "hits.fa"},
         "",
         false},
        {"qrix-table-to-stdout", "qrix", {"linear.fa", "/dev/stdout"}, "", true},
        {"qrix-filter-to-stdout",
         "qrix",
         {"linear.fa", "ids.txt", "table.txt", "/dev/stdout"},
         "",
         true},
    };
    runs.insert(runs.end(), more.begin(), more.end());
    return runs;
}

// ---------------------------------------------------------------------------------------------
// Faults

enum class injector { strace, shim };

struct fault {
    injector by;
    std::string kind;    // a system call's name, or the shim's "alloc", "short_read", "short_write"
    std::string failure; // an errno name, or "short"
    unsigned long k;     // the k-th call of its kind after the marker
    unsigned long when;  // strace's count, the loader's calls included
};

std::string describe(const fault& f) {
    return f.kind + ":" + f.failure + ":" + std::to_string(f.k);
}

// The failures a real system gives, by call. Calls not listed here (the signal handler's
// set-up, fcntl's F_GETFL, munmap, exit) have no failure the programs could meet. brk is left to
// the shim's failed allocations: a real brk that fails returns the old break, which strace cannot
// give, and the C library takes its -ENOMEM for a new break and crashes.
const std::map<std::string, std::vector<std::string>>& failures_by_call() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"open", {"EMFILE", "EACCES"}},
        // EOPNOTSUPP: a file system without unnamed temporary files.
        {"openat", {"EMFILE", "EACCES", "EOPNOTSUPP"}},
        {"read", {"EIO", "EINTR"}},
        {"pread64", {"EIO", "EINTR"}},
        {"readv", {"EIO", "EINTR"}},
        {"write", {"EIO", "ENOSPC", "EINTR"}},
        {"pwrite64", {"EIO", "ENOSPC", "EINTR"}},
        {"writev", {"EIO", "ENOSPC", "EINTR"}},
        {"fstat", {"EIO"}},
        {"newfstatat", {"EIO"}},
        {"statx", {"EIO"}},
        {"fstatfs", {"EIO"}},
        {"lseek", {"EIO"}},
        {"ftruncate", {"EIO"}},
        {"fallocate", {"ENOSPC", "EOPNOTSUPP"}},
        {"fadvise64", {"EIO"}},
        {"close", {"EIO"}},
        {"dup", {"EMFILE"}},
        {"mmap", {"ENOMEM"}},
        {"mremap", {"ENOMEM"}},
        {"madvise", {"ENOMEM"}},
        {"mincore", {"EAGAIN"}},
    };
    return table;
}

bool must_not_show(const fault& f) {
    return f.failure == "EINTR" || f.failure == "short";
}

bool is_write_call(const std::string& kind) {
    return kind == "write" || kind == "pwrite64" || kind == "writev" || kind == "ftruncate" ||
           kind == "fallocate" || kind == "close" || kind == "short_write";
}

// ---------------------------------------------------------------------------------------------
// Traces

struct trace_line {
    std::string call;
    std::string text;
};

// strace -f writes "PID call(args) = result"; lines of signals, exits and resumed calls have
// no call of their own.
std::vector<trace_line> read_trace(const fs::path& path) {
    std::vector<trace_line> lines;
    std::istringstream in(read_whole(path));
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of("0123456789");
        if (at != std::string::npos && at > 0 && line[at] == ' ')
            at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) continue;
        size_t end = at;
        while (end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            ++end;
        if (end == at || end >= line.size() || line[end] != '(') continue;
        lines.push_back({line.substr(at, end - at), line.substr(at)});
    }
    return lines;
}

struct call_counts {
    std::map<std::string, unsigned long> loader;  // before the marker
    std::map<std::string, unsigned long> program; // after it
};

[[nodiscard]] bool count_calls(const std::vector<trace_line>& trace, call_counts* counts) {
    bool marked = false;
    for (const trace_line& l : trace) {
        if (l.call == "getppid" && !marked) {
            marked = true;
            continue;
        }
        ++(marked ? counts->program : counts->loader)[l.call];
    }
    return marked;
}

// What the fault-free run had written to each output before each of its calls after the
// marker: by "call:k", the bytes so far per output name ("<stdout>" for /dev/stdout).
using written_so_far = std::map<std::string, std::map<std::string, long>>;

long call_result(const std::string& text) {
    const size_t at = text.rfind(" = ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 3);
}

// The first quoted argument of a call, which for an open is the path.
std::string quoted_path(const std::string& text) {
    const size_t open = text.find('"');
    const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

std::string output_name(const std::string& path) {
    if (path == "/dev/stdout") return "<stdout>";
    return path.find('/') == std::string::npos ? path : "";
}

int first_argument(const std::string& text) {
    const size_t open = text.find('(');
    return open == std::string::npos ? -1 : std::atoi(text.c_str() + open + 1);
}

// Follows the outputs' descriptors through open, dup and close, and adds up what each write
// put in them.
written_so_far writes_before_calls(const std::vector<trace_line>& trace) {
    written_so_far before;
    std::map<int, std::string> names;
    std::map<std::string, long> written;
    std::map<std::string, unsigned long> seen;
    bool marked = false;
    for (const trace_line& l : trace) {
        if (!marked) {
            marked = l.call == "getppid";
            continue;
        }
        before[l.call + ":" + std::to_string(++seen[l.call])] = written;
        const long result = call_result(l.text);
        const int fd = first_argument(l.text);
        if (l.call == "openat" && result >= 0) {
            const std::string name = output_name(quoted_path(l.text));
            if (!name.empty()) names[static_cast<int>(result)] = name;
        } else if (l.call == "dup" && result >= 0 && names.count(fd)) {
            names[static_cast<int>(result)] = names[fd];
        } else if (l.call == "close") {
            names.erase(fd);
        } else if ((l.call == "write" || l.call == "pwrite64") && result > 0 && names.count(fd)) {
            written[names[fd]] += result;
        }
    }
    return before;
}

// The injected call, if it is the k-th of its kind after the marker; "" otherwise.
std::string injected_call(const std::vector<trace_line>& trace, const fault& f) {
    bool marked = false;
    unsigned long seen = 0;
    for (const trace_line& l : trace) {
        if (l.call == "getppid" && !marked) marked = true;
        if (l.call != f.kind) continue;
        if (marked) ++seen;
        if (l.text.find("(INJECTED)") != std::string::npos)
            return marked && seen == f.k ? l.text : "";
    }
    return "";
}

// The descriptor that a write's trace line names: "write(1, ..." gives 1.
int written_fd(const std::string& call_text) {
    const size_t open = call_text.find('(');
    return open == std::string::npos ? -1 : std::atoi(call_text.c_str() + open + 1);
}

// ---------------------------------------------------------------------------------------------
// Outcomes

struct outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files; // the working folder
    std::map<std::string, std::string> temp;  // TMPDIR
};

bool same_outcome(const outcome& a, const outcome& b) {
    return a.status == b.status && a.out == b.out && a.err == b.err && a.files == b.files &&
           a.temp == b.temp;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Each program's failure lines and their statuses.
int failure_status(const std::string& program, const std::string& line) {
    static const std::map<std::string, int> qrix = {
        {"Usage: qrix in.lin.fasta [in.map.txt] out.table.txt [out.filt.fasta]\n", 1},
        {"ERROR: malformatted input fasta.\n", 1},
        {"I/O ERROR. Check filenames.\n", 2},
        {"I/O ERROR.\n", 2},
        {"I/O ERROR. Could not read input.\n", 2},
        {"I/O ERROR. Could not write output.\n", 2},
        {"I/O ERROR. Input changed while reading.\n", 2},
        {"ERROR: out of memory.\n", 3},
    };
    static const std::map<std::string, int> parvel = {
        {"Usage: infile.bad.fasta outfile.good.fasta\n", 1},
        {"I/O ERROR. Check filenames.\n", 2},
        {"I/O ERROR. Could not read input.\n", 2},
        {"I/O ERROR. Could not write output.\n", 2},
        {"ERROR: out of memory.\n", 3},
    };
    const std::map<std::string, int>& table = program == "qrix" ? qrix : parvel;
    const auto found = table.find(line);
    return found == table.end() ? -1 : found->second;
}

bool is_diagnostic(const std::string& program, const std::string& line) {
    return line.rfind(program + ": ", 0) == 0 && line.back() == '\n';
}

bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The bytes of part, in order, are among those of whole.
bool is_subsequence(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (const char c : whole)
        if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
}

struct judged_run {
    const sweep_run* run;
    const outcome* clean;
    const std::vector<fixture>* fixtures;
    const std::map<std::string, long>* written_before; // null for the shim's faults
};

std::string changed_inputs(const judged_run& j, const outcome& got) {
    for (const fixture& fx : *j.fixtures) {
        const auto found = got.files.find(fx.name);
        if (found == got.files.end() || found->second != fx.bytes)
            return "the input " + fx.name + " changed";
    }
    if (!got.temp.empty()) return "TMPDIR holds " + got.temp.begin()->first;
    return "";
}

std::string first_difference(const outcome& got, const outcome& clean) {
    if (got.status != clean.status)
        return "status " + std::to_string(got.status) + ", not " + std::to_string(clean.status);
    if (got.out != clean.out) return "standard output differs";
    if (got.err != clean.err) return "standard error differs";
    for (const auto& [name, bytes] : clean.files) {
        const auto found = got.files.find(name);
        if (found == got.files.end()) return name + " is missing";
        if (found->second != bytes) return name + " differs";
    }
    for (const auto& [name, bytes] : got.files)
        if (!clean.files.count(name)) return name + " was not written by the fault-free run";
    return "";
}

// A run whose messages go to standard output may write hints of its own to standard error,
// the fault-free run's lines there: those that a failed run wrote first are no stray lines.
std::vector<std::string> without_hints(std::vector<std::string> err, const outcome& clean) {
    const std::vector<std::string> hints = split_lines(clean.err);
    size_t kept = 0;
    while (kept < err.size() && kept < hints.size() && err[kept] == hints[kept])
        ++kept;
    err.erase(err.begin(), err.begin() + static_cast<std::ptrdiff_t>(kept));
    return err;
}

// A message that could not be written is lost, and everything else is as in the fault-free
// run. A run that would have ended with status 0 but could not write its messages to
// standard output ends with status 2 instead, its diagnostic line on standard error saying
// so; messages lost on standard error change no status. A message on standard error may go
// out in more than one write, so what is lost may be part of a line.
bool only_messages_lost(const judged_run& j, const outcome& got) {
    const outcome& clean = *j.clean;
    const bool on_err = j.run->messages_on_stderr;
    if (got.files != clean.files) return false;
    if (on_err)
        return got.status == clean.status && got.out == clean.out &&
               is_subsequence(got.err, clean.err);
    const std::vector<std::string> err = without_hints(split_lines(got.err), clean);
    const bool told =
        clean.status == 0 && err.size() == 1 && is_diagnostic(j.run->program, err.front()) &&
        err.front().find("cannot write messages to standard output") != std::string::npos;
    const bool status_held = clean.status == 0 ? got.status == 2 && told
                                               : got.status == clean.status && got.err == clean.err;
    return status_held && is_subsequence(got.out, clean.out);
}

// A hint of a run whose messages go to standard output, lost on standard error: the messages
// and the status are the fault-free run's.
bool only_hints_lost(const judged_run& j, const outcome& got) {
    const outcome& clean = *j.clean;
    return !j.run->messages_on_stderr && got.status == clean.status && got.files == clean.files &&
           got.out == clean.out && is_subsequence(got.err, clean.err);
}

// Where standard output cannot be told apart from an output (its fstat, or the stat of an
// output's name, failed), the messages go to standard error whole: misplaced, never mixed
// into the data. The hints stand among them there, each line whole and in its order.
bool messages_moved_to_standard_error(const judged_run& j, const outcome& got) {
    const outcome& clean = *j.clean;
    if (j.run->messages_on_stderr || got.status != clean.status || got.files != clean.files ||
        !got.out.empty())
        return false;
    const std::vector<std::string> hints = split_lines(clean.err);
    std::vector<std::string> messages;
    size_t hint = 0;
    for (const std::string& line : split_lines(got.err)) {
        if (hint < hints.size() && line == hints[hint]) {
            ++hint;
        } else {
            messages.push_back(line);
        }
    }
    return hint == hints.size() && messages == split_lines(clean.out);
}

// The messages of a failed run: some of the fault-free run's first lines, then one failure
// line of the program's table with its status, then at most one diagnostic line.
std::string judge_messages(const judged_run& j, const outcome& got) {
    const std::string& program = j.run->program;
    std::vector<std::string> lines = split_lines(j.run->messages_on_stderr ? got.err : got.out);
    std::vector<std::string> stray = j.run->messages_on_stderr
                                         ? std::vector<std::string>{}
                                         : without_hints(split_lines(got.err), *j.clean);
    std::vector<std::string>& diagnostics = j.run->messages_on_stderr ? lines : stray;
    if (!diagnostics.empty() && is_diagnostic(program, diagnostics.back())) diagnostics.pop_back();
    if (!stray.empty()) return "standard error holds " + stray.front();
    if (lines.empty()) return "no failure message, status " + std::to_string(got.status);
    const std::string last = lines.back();
    lines.pop_back();
    const int status = failure_status(program, last);
    if (status < 0) return "the last message is not a failure: " + last;
    if (status != got.status)
        return "status " + std::to_string(got.status) + " after " + last.substr(0, last.size() - 1);
    const outcome& clean = *j.clean;
    if (!is_prefix(lines, split_lines(j.run->messages_on_stderr ? clean.err : clean.out)))
        return "the messages before the failure are not the fault-free run's";
    return "";
}

// The failure line of a run that judge_messages accepted, without its LF.
std::string failure_line(const judged_run& j, const outcome& got) {
    std::vector<std::string> lines = split_lines(j.run->messages_on_stderr ? got.err : got.out);
    if (j.run->messages_on_stderr && lines.size() > 1 &&
        is_diagnostic(j.run->program, lines.back()))
        lines.pop_back();
    return lines.back().substr(0, lines.back().size() - 1);
}

// What the fault-free run had written before the failing call is there too.
std::string lost_before_failure(const judged_run& j, const outcome& got) {
    if (j.written_before == nullptr) return "";
    for (const auto& [name, n] : *j.written_before) {
        const bool out = name == "<stdout>";
        const auto found = got.files.find(name);
        const std::string& bytes = out ? got.out : found == got.files.end() ? "" : found->second;
        const std::string& clean = out ? j.clean->out : j.clean->files.at(name);
        const size_t need = static_cast<size_t>(n);
        if (bytes.size() < need || bytes.compare(0, need, clean, 0, need) != 0)
            return name + " lost bytes written before the failure";
    }
    return "";
}

std::string judge_data(const judged_run& j, const outcome& got, const fault& f) {
    const outcome& clean = *j.clean;
    // A failed write may leave a gap in its file; every other failure leaves what was written
    // before it.
    const bool prefix_only = !is_write_call(f.kind);
    if (j.run->messages_on_stderr && prefix_only && clean.out.rfind(got.out, 0) != 0)
        return "standard output is not a beginning of the fault-free one";
    for (const auto& [name, bytes] : got.files) {
        const auto found = clean.files.find(name);
        if (found == clean.files.end()) return name + " was not written by the fault-free run";
        if (prefix_only && found->second.rfind(bytes, 0) != 0)
            return name + " is not a beginning of the fault-free one";
    }
    return lost_before_failure(j, got);
}

// "" when the run held; otherwise what went wrong.
std::string judge(const judged_run& j, const outcome& got, const fault& f,
                  const std::string& call) {
    if (got.status >= 128) return "ended by signal " + std::to_string(got.status - 128);
    if (std::string what = changed_inputs(j, got); !what.empty()) return what;
    if (same_outcome(got, *j.clean)) return "";
    if (must_not_show(f)) return "not the fault-free result: " + first_difference(got, *j.clean);
    const int message_fd = j.run->messages_on_stderr ? 2 : 1;
    if (is_write_call(f.kind) && written_fd(call) == message_fd && only_messages_lost(j, got))
        return "";
    if (is_write_call(f.kind) && written_fd(call) == 2 && only_hints_lost(j, got)) return "";
    if (f.kind == "newfstatat" && messages_moved_to_standard_error(j, got)) return "";
    if (got.status == 0) return "status 0, but " + first_difference(got, *j.clean);
    if (std::string what = judge_messages(j, got); !what.empty()) return what;
    // The message tables give every failed allocation one line of its own.
    if (f.kind == "alloc" && got.status != 3)
        return "an allocation failed, but the run ended with " + failure_line(j, got);
    return judge_data(j, got, f);
}

// ---------------------------------------------------------------------------------------------
// The sweep

struct options {
    std::string qrix, parvel, shim;
    unsigned jobs = 1;
    std::string only;
    bool verbose = false;
};

struct job {
    const sweep_run* run;
    fault f;
};

struct run_base {
    outcome clean;
    call_counts calls;
    written_so_far written;
    std::map<std::string, unsigned long> shim_counts;
};

class sweep {
  public:
    sweep(options opts, fs::path root) : opts_(std::move(opts)), root_(std::move(root)) {}

    void make_fixtures();
    [[nodiscard]] bool take_bases(const std::vector<sweep_run>& runs);
    void run_jobs(const std::vector<sweep_run>& runs);
    int summary(size_t runs) const;

  private:
    std::vector<std::string> program_argv(const sweep_run& run) const;
    std::vector<std::string> environment(const fs::path& box, const fault* f, bool counted) const;
    process_setup prepare(const sweep_run& run, const fs::path& box, const fault* f,
                          bool counted = false) const;
    outcome collect(const fs::path& box, int status, std::string out) const;
    std::vector<job> jobs_of(const sweep_run& run) const;
    void judge_job(const job& jb, const fs::path& box, const outcome& got);

    options opts_;
    fs::path root_;
    std::vector<fixture> fixtures_;
    std::map<std::string, run_base> bases_;
    unsigned long sites_ = 0, tried_ = 0, held_ = 0, failed_ = 0, known_ = 0;
    std::map<std::string, unsigned long>
        known_seen_; // open known faults, by the runs that showed them
};

std::string search_path() {
    const char* path = std::getenv("PATH");
    return "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin");
}

std::string compressed_with(const fs::path& dir, const std::vector<std::string>& tool,
                            const std::string& plain) {
    process_setup setup;
    setup.argv = tool;
    setup.env = {search_path()};
    setup.dir = dir;
    setup.stdin_bytes = &plain;
    setup.stderr_path = dir / "tool.err";
    std::string packed;
    if (run_to_end(setup, &packed) != 0 || packed.empty()) give_up("cannot run " + tool[0]);
    return packed;
}

void sweep::make_fixtures() {
    fixtures_ = {{"wrapped.fa", wrapped_fasta},
                 {"linear.fa", linear_fasta},
                 {"ids.txt", id_list},
                 {"malformed.fa", malformed_fasta}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {".gz", {"gzip", "-9nc"}},
        {".bz2", {"bzip2", "-c"}},
        {".xz", {"xz", "-c"}},
        {".zst", {"zstd", "-qc"}}};
    for (const auto& [ext, tool] : tools)
        fixtures_.push_back({"wrapped.fa" + ext, compressed_with(root_, tool, wrapped_fasta)});
    fixtures_.push_back({"linear.fa.gz", compressed_with(root_, {"gzip", "-9nc"}, linear_fasta)});
    fixtures_.push_back({"ids.txt.gz", compressed_with(root_, {"gzip", "-9nc"}, id_list)});
    fixtures_.push_back({"linear.fa.xz", compressed_with(root_, {"xz", "-c"}, linear_fasta)});
}

std::vector<std::string> sweep::program_argv(const sweep_run& run) const {
    std::vector<std::string> argv = {run.program == "qrix" ? opts_.qrix : opts_.parvel};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    return argv;
}

// The shim is preloaded into every program run; under strace it is handed to the program
// alone (strace -E), and the fault-free traced run leaves out the counts, whose writing at
// exit would be swept as the program's own calls.
std::vector<std::string> sweep::environment(const fs::path& box, const fault* f,
                                            bool counted) const {
    std::vector<std::string> env = {search_path(), "LC_ALL=C", "TMPDIR=" + (box / "tmp").string()};
    if (counted) {
        env.push_back("LD_PRELOAD=" + opts_.shim);
        env.push_back("FAULT_SWEEP_COUNTS=" + (box / "counts").string());
    } else if (f != nullptr && f->by == injector::shim) {
        env.push_back("LD_PRELOAD=" + opts_.shim);
        const std::string name = f->kind == "alloc"        ? "FAULT_SWEEP_ALLOC"
                                 : f->kind == "short_read" ? "FAULT_SWEEP_SHORT_READ"
                                                           : "FAULT_SWEEP_SHORT_WRITE";
        env.push_back(name + "=" + std::to_string(f->k));
    }
    return env;
}

// A box is one run's folder: its working folder, its TMPDIR, its trace and standard error.
process_setup sweep::prepare(const sweep_run& run, const fs::path& box, const fault* f,
                             bool counted) const {
    fs::remove_all(box);
    fs::create_directories(box / "work");
    fs::create_directories(box / "tmp");
    for (const fixture& fx : fixtures_)
        write_whole(box / "work" / fx.name, fx.bytes);
    process_setup setup;
    setup.env = environment(box, f, counted);
    setup.dir = box / "work";
    setup.stderr_path = box / "stderr";
    for (const fixture& fx : fixtures_)
        if (fx.name == run.stdin_fixture) setup.stdin_bytes = &fx.bytes;
    const std::vector<std::string> program = program_argv(run);
    if (counted || (f != nullptr && f->by == injector::shim)) {
        setup.argv = program;
        return setup;
    }
    setup.argv = {
        "strace", "-f", "-qq", "-o", (box / "trace").string(), "-E", "LD_PRELOAD=" + opts_.shim};
    if (f != nullptr) {
        setup.argv.push_back("-e");
        setup.argv.push_back("trace=getppid," + f->kind);
        setup.argv.push_back("-e");
        setup.argv.push_back("inject=" + f->kind + ":error=" + f->failure +
                             ":when=" + std::to_string(f->when));
    }
    setup.argv.push_back("--");
    setup.argv.insert(setup.argv.end(), program.begin(), program.end());
    return setup;
}

outcome sweep::collect(const fs::path& box, int status, std::string out) const {
    outcome o;
    o.status = status;
    o.out = std::move(out);
    o.err = read_whole(box / "stderr");
    o.files = folder_files(box / "work");
    o.temp = folder_files(box / "tmp");
    return o;
}

std::map<std::string, unsigned long> read_counts(const fs::path& path) {
    std::map<std::string, unsigned long> counts;
    std::istringstream in(read_whole(path));
    std::string name;
    for (unsigned long n; in >> name >> n;)
        counts[name] = n;
    return counts;
}

// The fault-free run of each: once traced whole, which counts the system calls, once with the
// shim alone, which counts the allocations, reads and writes, and once as it is; all three
// must agree.
bool sweep::take_bases(const std::vector<sweep_run>& runs) {
    bool ok = true;
    for (const sweep_run& run : runs) {
        const fs::path box = root_ / "base";
        run_base base;
        std::string out;
        const process_setup traced = prepare(run, box, nullptr, false);
        int status = run_to_end(traced, &out);
        base.clean = collect(box, status, out);
        const std::vector<trace_line> trace = read_trace(box / "trace");
        const bool marked = count_calls(trace, &base.calls);
        base.written = writes_before_calls(trace);
        const process_setup counted = prepare(run, box, nullptr, true);
        status = run_to_end(counted, &out);
        outcome again = collect(box, status, out);
        base.shim_counts = read_counts(box / "counts");
        process_setup bare = prepare(run, box, nullptr, true);
        bare.env = environment(box, nullptr, false);
        status = run_to_end(bare, &out);
        const outcome alone = collect(box, status, out);
        const char* wrong = !marked                                 ? "has no marker in its trace"
                            : base.clean.status != run.clean_status ? "ends with another status"
                            : !same_outcome(again, base.clean)      ? "differs without strace"
                            : !same_outcome(alone, base.clean)      ? "differs without the shim"
                            : base.shim_counts.count("alloc") == 0  ? "was not counted by the shim"
                                                                    : nullptr;
        if (wrong != nullptr) {
            const std::vector<std::string> said = split_lines(base.clean.err);
            std::printf("FAILED %s: the fault-free run %s%s%s", run.name.c_str(), wrong,
                        said.empty() ? "\n" : "; standard error: ",
                        said.empty() ? "" : said.front().c_str());
            ok = false;
        }
        bases_[run.name] = std::move(base);
    }
    return ok;
}

std::vector<job> sweep::jobs_of(const sweep_run& run) const {
    const run_base& base = bases_.at(run.name);
    std::vector<job> jobs;
    for (const auto& [call, count] : base.calls.program) {
        const auto failures = failures_by_call().find(call);
        if (failures == failures_by_call().end()) continue;
        const unsigned long loader = base.calls.loader.count(call) ? base.calls.loader.at(call) : 0;
        for (unsigned long k = 1; k <= count; ++k)
            for (const std::string& failure : failures->second)
                jobs.push_back({&run, {injector::strace, call, failure, k, loader + k}});
    }
    for (const auto& [kind, count] : base.shim_counts)
        for (unsigned long k = 1; k <= count; ++k)
            jobs.push_back(
                {&run, {injector::shim, kind, kind == "alloc" ? "ENOMEM" : "short", k, k}});
    return jobs;
}

void sweep::judge_job(const job& jb, const fs::path& box, const outcome& got) {
    ++tried_;
    std::string call = "(by the shim)";
    std::string what;
    if (jb.f.by == injector::strace) {
        call = injected_call(read_trace(box / "trace"), jb.f);
        if (call.empty()) what = "the injection did not land on the k-th call after the marker";
    }
    const run_base& base = bases_.at(jb.run->name);
    const auto written = base.written.find(jb.f.kind + ":" + std::to_string(jb.f.k));
    const judged_run j{jb.run, &base.clean, &fixtures_,
                       written == base.written.end() ? nullptr : &written->second};
    if (what.empty()) what = judge(j, got, jb.f, call);
    const std::string where = jb.run->name + " " + describe(jb.f);
    // The programs' own data never goes to descriptors 1 and 2 themselves (an output named
    // /dev/stdout is opened anew): what is written there is a message or a diagnostic line.
    const int fd = written_fd(call);
    const bool on_messages = is_write_call(jb.f.kind) && (fd == 1 || fd == 2);
    const known_fault* known =
        find_known_fault(jb.run->name, jb.f.kind, jb.f.failure, jb.f.k, on_messages, what);
    if (what.empty()) {
        ++held_;
        if (opts_.verbose) {
            const std::vector<std::string> said =
                split_lines(jb.run->messages_on_stderr ? got.err : got.out);
            std::printf("held %s: status %d%s%s", where.c_str(), got.status,
                        said.empty() ? "\n" : ", ", said.empty() ? "" : said.back().c_str());
        }
        return;
    }
    if (known != nullptr && !known->fixed) {
        ++known_;
        ++known_seen_[known->name];
        if (opts_.verbose)
            std::printf("known %s (%s): %s\n", where.c_str(), known->name, what.c_str());
        return;
    }
    ++failed_;
    std::printf("FAILED %s%s%s, at %s: %s\n", where.c_str(), known ? " " : "",
                known ? known->name : "", call.c_str(), what.c_str());
}

void sweep::run_jobs(const std::vector<sweep_run>& runs) {
    std::vector<job> jobs;
    for (const sweep_run& run : runs) {
        std::vector<job> more = jobs_of(run);
        std::string unswept;
        for (const auto& [call, count] : bases_.at(run.name).calls.program) {
            if (failures_by_call().count(call))
                sites_ += count;
            else
                unswept += " " + call + "*" + std::to_string(count);
        }
        if (opts_.verbose)
            std::printf("%s: calls not swept:%s\n", run.name.c_str(), unswept.c_str());
        for (const auto& [kind, count] : bases_.at(run.name).shim_counts)
            sites_ += count;
        jobs.insert(jobs.end(), more.begin(), more.end());
    }
    struct running {
        size_t job;
        int out_fd;
        fs::path box;
    };
    std::map<pid_t, running> live;
    std::vector<fs::path> free_boxes;
    for (unsigned i = 0; i < opts_.jobs; ++i)
        free_boxes.push_back(root_ / ("box" + std::to_string(i)));
    size_t next = 0;
    while (next < jobs.size() || !live.empty()) {
        while (next < jobs.size() && !free_boxes.empty()) {
            const fs::path box = free_boxes.back();
            free_boxes.pop_back();
            const child c = start_process(prepare(*jobs[next].run, box, &jobs[next].f));
            live[c.pid] = {next++, c.out_fd, box};
        }
        int wstatus = 0;
        const pid_t pid = waitpid(-1, &wstatus, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            give_up("waitpid");
        }
        const auto found = live.find(pid);
        if (found == live.end()) continue;
        const running r = found->second;
        live.erase(found);
        judge_job(jobs[r.job], r.box, collect(r.box, exit_code(wstatus), drain(r.out_fd)));
        free_boxes.push_back(r.box);
    }
}

int sweep::summary(size_t runs) const {
    for (const known_fault& k : known_faults()) {
        if (k.fixed) continue;
        const auto seen = known_seen_.find(k.name);
        if (seen != known_seen_.end())
            std::printf("known fault %s, in %lu runs: %s\n", k.name, seen->second, k.found);
        else if (opts_.only.empty())
            std::printf("note: the known fault %s no longer shows: mark it fixed\n", k.name);
    }
    std::printf("sweep: %zu runs, %lu call sites, %lu failures tried: %lu passed, %lu failed", runs,
                sites_, tried_, held_, failed_);
    if (known_ > 0) std::printf(", %lu known", known_);
    std::printf("\n");
    return failed_ == 0 ? 0 : 1;
}

options parse_options(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: fault_sweep QRIX PARVEL SHIM [--jobs N] [--only RUN] [--verbose]\n");
        std::exit(2);
    }
    options o;
    o.qrix = argv[1];
    o.parvel = argv[2];
    o.shim = argv[3];
    o.jobs = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (int i = 4; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--jobs" && i + 1 < argc)
            o.jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            o.only = argv[++i];
        else if (a == "--verbose")
            o.verbose = true;
    }
    for (std::string* path : {&o.qrix, &o.parvel, &o.shim})
        *path = fs::absolute(*path).string();
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const options opts = parse_options(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "fault-sweep-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) give_up("cannot make a scratch folder");
    std::vector<sweep_run> runs = sweep_runs();
    if (!opts.only.empty())
        std::erase_if(
            runs, [&](const sweep_run& r) { return r.name.find(opts.only) == std::string::npos; });
    sweep s(opts, pattern);
    s.make_fixtures();
    const bool bases = s.take_bases(runs);
    if (bases) s.run_jobs(runs);
    const int status = s.summary(runs.size());
    fs::remove_all(pattern);
    return bases ? status : 1;
}
