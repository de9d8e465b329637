// Helpers for end-to-end tests: a scratch folder, files in it, and a program run in it.
#pragma once
#include <string>
#include <vector>

struct run_result {
    int status;      // exit status, or 128 + signal number
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs program with args, working directory dir, standard input from stdin_path ("" for
// /dev/null).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, const std::string& stdin_path = "");

// A fresh empty folder under the system's temporary folder, removed by remove_tree.
std::string make_scratch_dir();
void remove_tree(const std::string& dir);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
