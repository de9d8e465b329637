// Helpers for end-to-end tests: a scratch folder, files in it, and a program run in it.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Defined when the tests are built with the address sanitizer, which reserves far more
// address space than a test's memory limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTS_UNDER_ASAN 1
#endif
#endif

struct run_result {
    int status;      // exit status, or 128 + signal number
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs program with args, working directory dir, standard input from stdin_path ("" for
// /dev/null).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, const std::string& stdin_path = "");

// Runs program as run_program does, with standard input the read end of a pipe through which
// stdin_bytes are fed while the program runs.
run_result run_program_piped(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir, const std::string& stdin_bytes);

// Runs program as run_program does, with standard input, output and error a pseudo-terminal;
// screen is everything the program wrote to it, as the terminal passed it on (an LF as CR LF).
struct terminal_result {
    int status;
    std::string screen;
};
terminal_result run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                const std::string& dir);

// Starts program as run_program does, with standard output out_fd and standard input
// /dev/null, and returns its process id; wait_for_program ends the run, with `out` as what
// the caller read from out_fd.
int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir, int out_fd);
run_result wait_for_program(int pid, const std::string& dir, std::string out);

// A fresh empty folder under the system's temporary folder, removed by remove_tree.
std::string make_scratch_dir();
void remove_tree(const std::string& dir);

// A scratch folder that is removed when the test is over.
struct scratch_dir {
    std::string path;
    scratch_dir() : path(make_scratch_dir()) {}
    ~scratch_dir() { remove_tree(path); }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// TMPDIR set for the scope of a test, and as it was after.
struct tmpdir_scope {
    std::string old;
    bool had;
    explicit tmpdir_scope(const std::string& dir) {
        const char* now = std::getenv("TMPDIR");
        had = now != nullptr;
        if (had) old = now;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~tmpdir_scope() {
        if (had) {
            setenv("TMPDIR", old.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Everything a folder holds, by path relative to it: a regular file maps to its bytes, a
// folder (its path ending in "/") to "", a symbolic link to "-> " and its target.
std::map<std::string, std::string> folder_contents(const std::string& dir);

std::size_t page_size();

// A memory group of `bytes` for a shell command that moves itself into it with enter(), under
// cgroup v1's memory controller or cgroup v2, with swapping off. Where the machine allows none
// (no root, no memory controller), made() is false. The group is removed at the end.
class memory_group {
  public:
    explicit memory_group(unsigned long long bytes);
    ~memory_group();
    memory_group(const memory_group&) = delete;
    memory_group& operator=(const memory_group&) = delete;
    [[nodiscard]] bool made() const { return !path_.empty(); }
    // The command's prefix: "echo $$ > <group>/cgroup.procs && ".
    [[nodiscard]] std::string enter() const;

  private:
    std::string path_;
};

// Joins texts into one: in place of a chain of + on temporaries, on which g++ 12 warns wrongly.
template <typename... Parts> std::string cat(const Parts&... parts) {
    std::string joined;
    (joined.append(std::string_view(parts)), ...);
    return joined;
}

// "" when the two texts are equal; otherwise where they first differ, with a little of both
// around it, so that large outputs are reported briefly.
std::string first_difference(const std::string& actual, const std::string& expected);

// "" when the two folders hold the same entries with the same contents; otherwise the first
// entry that is missing, extra or different.
std::string folder_difference(const std::map<std::string, std::string>& actual,
                              const std::map<std::string, std::string>& expected);
