#include <cstdio>
int main() { std::puts("Usage: infile.bad.fasta outfile.good.fasta"); return 1; }
