// What the programs print on standard output, as the end-to-end tests expect it; each message
// is written here once.
#pragma once
#include <string>

// qrix prints its banner first, whatever follows.
inline const std::string banner = "This is Quenrix (qrix) v0.91\n";
inline const std::string qrix_usage =
    "Usage: qrix in.lin.fasta [in.map.txt] out.table.txt [out.filt.fasta]\n";
inline const std::string parvel_usage = "Usage: infile.bad.fasta outfile.good.fasta\n";

inline const std::string check_filenames = "I/O ERROR. Check filenames.\n";
inline const std::string list_error = "I/O ERROR.\n"; // qrix: the ID list cannot be read
inline const std::string could_not_read = "I/O ERROR. Could not read input.\n";
inline const std::string not_written = "I/O ERROR. Could not write output.\n";
inline const std::string input_changed = "I/O ERROR. Input changed while reading.\n";
inline const std::string out_of_memory = "ERROR: out of memory.\n";

inline const std::string malformatted = "ERROR: malformatted input fasta.\n";
inline const std::string questionable = "WARNING: Questionable fasta formatting\n";
