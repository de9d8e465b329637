// Compressed fixtures for the tests of both programs, made at test time by each format's own
// tools (independent implementations of the libraries the programs link), and ways to damage
// them: cuts, flipped check fields, trailing bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace fixtures {

using namespace std::string_literals;

// The program named, searched for along PATH; "" when there is none.
inline std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// What a tool writes to standard output given the bytes on standard input.
inline std::string run_tool(const std::string& tool, const std::vector<std::string>& args,
                            const std::string& bytes) {
    const std::string program = find_on_path(tool);
    EXPECT_FALSE(program.empty()) << tool << " is not installed";
    if (program.empty()) return "";
    scratch_dir dir;
    const run_result r = run_program_piped(program, args, dir.path, bytes);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out;
}

// One way of compressing, by a tool, and the same tool's way back.
struct compressor {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
    std::vector<std::string> decompress_args;
};

// Every format and every tool that writes a multi-part form of one: BGZF blocks, pbzip2's
// stream per 100 kB block, pzstd's frames behind skippable frames.
inline const std::vector<compressor>& compressors() {
    static const std::vector<compressor> all = {
        {"gzip", "gzip", {"-c", "-n"}, {"-dc"}},
        {"bgzip", "bgzip", {"-c"}, {"-dc"}},
        {"bzip2", "bzip2", {"-c"}, {"-dc"}},
        {"pbzip2", "pbzip2", {"-c", "-b1", "-p2"}, {"-dc"}},
        {"xz", "xz", {"-c"}, {"-dc"}},
        {"xz_sha256", "xz", {"-c", "--check=sha256"}, {"-dc"}},
        {"zstd", "zstd", {"-c", "-q"}, {"-dc", "-q"}},
        {"pzstd", "pzstd", {"-c", "-q", "-p", "2", "-1"}, {"-dc", "-q"}},
    };
    return all;
}

inline std::string compress(const compressor& c, const std::string& text) {
    return run_tool(c.tool, c.args, text);
}

inline std::string decompress(const compressor& c, const std::string& bytes) {
    return run_tool(c.tool, c.decompress_args, bytes);
}

inline std::string gzip(const std::string& t) {
    return run_tool("gzip", {"-c", "-n"}, t);
}
inline std::string bzip2(const std::string& t) {
    return run_tool("bzip2", {"-c"}, t);
}
inline std::string xz(const std::string& t) {
    return run_tool("xz", {"-c"}, t);
}
inline std::string zstd(const std::string& t) {
    return run_tool("zstd", {"-c", "-q"}, t);
}

// A skippable zstd frame holding n bytes of its own.
inline std::string zstd_skippable(unsigned char kind, size_t n) {
    std::string frame = "\x50\x2a\x4d\x18"s;
    frame[0] = static_cast<char>(0x50 | (kind & 0x0f));
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((n >> (8 * i)) & 0xff);
    return frame + std::string(n, 'k');
}

inline std::string with_byte_flipped(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

inline uint32_t little_endian_32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// Where the check of a single-stream xz file's last block ends: the index follows it, and the
// footer's backward size says where the index begins.
inline size_t xz_check_end(const std::string& bytes) {
    const size_t footer = bytes.size() - 12;
    return footer - (static_cast<size_t>(little_endian_32(bytes, footer + 4)) + 1) * 4;
}

// The single stream of the format with the check over its decoded data damaged (the data
// themselves left sound): gzip's CRC-32, bzip2's first block CRC, xz's block check, zstd's
// content checksum.
inline std::string with_bad_checksum(const std::string& format, const std::string& bytes) {
    if (format == "gzip") return with_byte_flipped(bytes, bytes.size() - 6);
    if (format == "bzip2") return with_byte_flipped(bytes, 11);
    if (format == "xz") return with_byte_flipped(bytes, xz_check_end(bytes) - 1);
    EXPECT_EQ(format, "zstd");
    return with_byte_flipped(bytes, bytes.size() - 1);
}

// Wrapped FASTA: records with descriptions and sequences of varied length in lines of 60.
inline std::string wrapped_fasta(int records, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    for (int i = 0; i < records; ++i) {
        out += ">sp|P" + std::to_string(10000 + i) + "|X_HUMAN\tprotein " + std::to_string(i);
        const size_t length = rng() % 900;
        for (size_t at = 0; at < length; ++at) {
            if (at % 60 == 0) out += '\n';
            out += "ACDEFGHIKLMNPQRSTVWY"[rng() % 20];
        }
        out += '\n';
    }
    return out;
}

} // namespace fixtures
