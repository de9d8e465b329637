// Deterministic generator of the benchmark's FASTA sets.
//
//   gen_fasta [--seed N] [--duplicates K] [--no-wrapped] SHAPE FACTOR PREFIX
//
// SHAPE is prot, reads or contigs; FACTOR scales the record count (and the ID lists) of the
// shape's nominal size. Writes PREFIX.fasta (wrapped; skipped with --no-wrapped),
// PREFIX.lin.fasta (the same records, linear), PREFIX.ids_small.txt, PREFIX.ids_large.txt
// (prot and reads only), each also as PREFIX.ids_*.seqkit.txt (see write_list) and, last,
// PREFIX.info, whose presence marks a complete set.
//
// Every record draws from its own generator seeded by (seed, shape, record number), so an ID
// can be rebuilt from its record number alone when the ID lists are drawn, and the output is
// the same whatever the buffering.
//
// The ID part of every header (up to the TAB) holds no space or other whitespace: seqtk,
// samtools and seqkit's faidx take the ID up to the first whitespace and ours up to the first
// TAB, so one list selects the same records in all of them. seqkit's default ID parsing cuts
// at the first space only; it gets its own copy of each list (see write_list).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "gen_fasta: %s\n", message.c_str());
    std::exit(2);
}

std::uint64_t mix64(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// splitmix64: one add and a mix per draw, good enough statistics for synthetic data.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() { return mix64(state_ += 0x9e3779b97f4a7c15ULL); }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double normal() {
        double u = uniform() + 0x1.0p-54;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
    }
    // Log-normal around `median`, drawn again until it falls in [low, high].
    std::uint64_t log_normal(double median, double sigma, double low, double high) {
        for (;;) {
            double x = median * std::exp(sigma * normal());
            if (x >= low && x <= high) return static_cast<std::uint64_t>(x);
        }
    }

  private:
    std::uint64_t state_;
};

// Buffered writer over a POSIX descriptor: few, large writes.
class Sink {
  public:
    explicit Sink(const std::string& path) : path_(path), buffer_(kCapacity) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0) die("cannot create " + path + ": " + std::strerror(errno));
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { close(); }

    // Room for n more bytes; the caller fills them and then calls commit(n).
    char* reserve(std::size_t n) {
        if (used_ + n > buffer_.size()) flush();
        if (n > buffer_.size()) buffer_.resize(n);
        return buffer_.data() + used_;
    }
    void commit(std::size_t n) { used_ += n, written_ += n; }
    void put(std::string_view text) {
        std::memcpy(reserve(text.size()), text.data(), text.size());
        commit(text.size());
    }
    std::uint64_t written() const { return written_; }

    void close() {
        if (fd_ < 0) return;
        flush();
        if (::close(fd_) != 0) die("cannot close " + path_ + ": " + std::strerror(errno));
        fd_ = -1;
    }

  private:
    static constexpr std::size_t kCapacity = 16u << 20;

    void flush() {
        const char* data = buffer_.data();
        while (used_ > 0) {
            ssize_t n = ::write(fd_, data, used_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) die("cannot write " + path_ + ": " + std::strerror(errno));
            data += n, used_ -= static_cast<std::size_t>(n);
        }
    }

    std::string path_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    int fd_ = -1;
};

void append_number(std::string& out, std::uint64_t value, int width = 0) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    int length = static_cast<int>(end - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

template <std::size_t N> std::string_view pick(Rng& rng, const std::string_view (&choices)[N]) {
    return choices[rng.below(N)];
}

// Maps a random byte to a letter with roughly the given relative frequencies.
class Alphabet {
  public:
    Alphabet(std::string_view letters, const std::vector<double>& weights) {
        double total = std::accumulate(weights.begin(), weights.end(), 0.0);
        double sum = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < letters.size(); ++i) {
            sum += weights[i];
            auto end = static_cast<std::size_t>(std::lround(sum / total * 256));
            for (; at < end && at < 256; ++at)
                table_[at] = letters[i];
        }
        for (; at < 256; ++at)
            table_[at] = letters.back();
    }
    // Eight letters per draw.
    void fill(Rng& rng, char* out, std::size_t n) const {
        while (n >= 8) {
            std::uint64_t bits = rng.next();
            for (int k = 0; k < 8; ++k, bits >>= 8)
                *out++ = table_[bits & 255];
            n -= 8;
        }
        for (std::uint64_t bits = rng.next(); n > 0; --n, bits >>= 8)
            *out++ = table_[bits & 255];
    }

  private:
    char table_[256];
};

// One synthetic record: its header text (no LF) and its sequence length.
struct Record {
    std::string header;
    std::uint64_t length = 0;
};

class Shape {
  public:
    virtual ~Shape() = default;
    virtual std::uint64_t nominal_records() const = 0;
    virtual int width() const = 0;
    // Nominal sizes of the ID lists; 0 for a list the shape does not have.
    virtual std::uint64_t nominal_small_list() const = 0;
    virtual std::uint64_t nominal_large_list() const = 0;
    // The record ID of record number i; numbers at or past the record count give IDs that no
    // record has.
    virtual void append_id(Rng& rng, std::uint64_t i, std::string& out) const = 0;
    virtual void describe(Rng& rng, std::uint64_t i, Record& record) const = 0;
    virtual void fill_sequence(Rng& rng, char* out, std::uint64_t n) const = 0;
};

// Swiss-Prot-like: `sp|ACCESSION|NAME_SPECIES`, a TAB, a description with OS=, OX=, GN=.
class ProtShape : public Shape {
  public:
    explicit ProtShape(std::uint64_t records) : permutation_bits_(bits_for(records)) {}
    std::uint64_t nominal_records() const override { return 4'000'000; }
    int width() const override { return 60; }
    std::uint64_t nominal_small_list() const override { return 10'000; }
    std::uint64_t nominal_large_list() const override { return 1'000'000; }

    void append_id(Rng& rng, std::uint64_t i, std::string& out) const override {
        out += "sp|";
        append_accession(permute(i) * accession_stride(), out);
        out += '|';
        std::size_t gene_at = out.size();
        append_gene(rng, out);
        for (std::size_t k = gene_at; k < out.size(); ++k)
            out[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[k])));
        out += '_';
        out += kSpecies[species_of(i)].mnemonic;
    }

    // The gene name repeats the NAME part of the ID, which append_id has just written.
    void describe(Rng& rng, std::uint64_t i, Record& record) const override {
        std::string& h = record.header;
        std::size_t gene_at = h.rfind('|') + 1, gene_end = h.rfind('_');
        std::string gene = h.substr(gene_at, gene_end - gene_at);
        const Species& species = kSpecies[species_of(i)];
        h += '\t';
        append_protein_name(rng, h);
        h += " OS=", h += species.name, h += " OX=", h += species.taxon;
        h += " GN=", h += gene, h += " PE=";
        append_number(h, 1 + rng.below(5));
        h += " SV=";
        append_number(h, 1 + rng.below(3));
        record.length = rng.log_normal(330, 0.6, 50, 1500);
    }

    void fill_sequence(Rng& rng, char* out, std::uint64_t n) const override {
        *out = 'M';
        residues().fill(rng, out + 1, n - 1);
    }

  private:
    struct Species {
        std::string_view mnemonic, name, taxon;
    };
    static constexpr Species kSpecies[] = {
        {"HUMAN", "Homo sapiens", "9606"},
        {"MOUSE", "Mus musculus", "10090"},
        {"RAT", "Rattus norvegicus", "10116"},
        {"BOVIN", "Bos taurus", "9913"},
        {"YEAST", "Saccharomyces cerevisiae (strain ATCC 204508 / S288c)", "559292"},
        {"ECOLI", "Escherichia coli (strain K12)", "83333"},
        {"ARATH", "Arabidopsis thaliana", "3702"},
        {"DROME", "Drosophila melanogaster", "7227"},
        {"CAEEL", "Caenorhabditis elegans", "6239"},
        {"DANRE", "Danio rerio", "7955"},
        {"SCHPO", "Schizosaccharomyces pombe (strain 972 / ATCC 24843)", "284812"},
        {"BACSU", "Bacillus subtilis (strain 168)", "224308"},
        {"CHICK", "Gallus gallus", "9031"},
        {"PIG", "Sus scrofa", "9823"},
        {"XENLA", "Xenopus laevis", "8355"},
        {"MYCTU", "Mycobacterium tuberculosis (strain ATCC 25618 / H37Rv)", "83332"},
    };
    static constexpr std::uint64_t kShortAccessions = 3ull * 10 * 36 * 36 * 36 * 10;

    static int bits_for(std::uint64_t records) {
        int bits = 20;
        while ((1ull << bits) < 4 * records + 1024)
            ++bits;
        return bits;
    }

    // A bijection on [0, 2^bits): distinct record numbers give distinct accessions, spread
    // over the whole space instead of counting up.
    std::uint64_t permute(std::uint64_t x) const {
        const std::uint64_t mask = (1ull << permutation_bits_) - 1;
        const int shift = permutation_bits_ / 2 + 1;
        x = (x + 0x5851f42d4c957f2dULL) & mask;
        for (std::uint64_t factor : {0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL}) {
            x = (x * factor) & mask;
            x ^= x >> shift;
        }
        return x;
    }

    // Spreads a small set over the whole six-character space, so that a tiny set has the
    // same variety of leading characters as a large one.
    std::uint64_t accession_stride() const {
        return std::max<std::uint64_t>(1, kShortAccessions >> permutation_bits_);
    }

    // Six-character accessions ([OPQ][0-9][A-Z0-9]{3}[0-9]) for the first part of the space,
    // ten-character ones past it; the two never collide because their lengths differ.
    static void append_accession(std::uint64_t v, std::string& out) {
        static constexpr std::string_view digits = "0123456789";
        static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        static constexpr std::string_view alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        static constexpr std::string_view first = "ABCDEFGHIJKLMNRSTUVWXYZ";
        auto take = [&v](std::string_view set) {
            char c = set[v % set.size()];
            v /= set.size();
            return c;
        };
        if (v < kShortAccessions) {
            char c[6];
            c[5] = take(digits), c[4] = take(alnum), c[3] = take(alnum), c[2] = take(alnum);
            c[1] = take(digits), c[0] = take("OPQ");
            out.append(c, 6);
            return;
        }
        v -= kShortAccessions;
        char c[10];
        c[9] = take(digits), c[8] = take(alnum), c[7] = take(alnum), c[6] = take(letters);
        c[5] = take(digits), c[4] = take(alnum), c[3] = take(alnum), c[2] = take(letters);
        c[1] = take(digits), c[0] = take(first);
        out.append(c, 10);
    }

    static void append_gene(Rng& rng, std::string& out) {
        static constexpr std::string_view consonants = "bcdfghklmnprstvz";
        static constexpr std::string_view vowels = "aeiouy";
        std::uint64_t letters = 3 + rng.below(2);
        for (std::uint64_t k = 0; k < letters; ++k)
            out += (k % 2 == 1 && rng.below(2)) ? vowels[rng.below(vowels.size())]
                                                : consonants[rng.below(consonants.size())];
        append_number(out, 1 + rng.below(rng.below(4) ? 9 : 99));
    }

    static std::size_t species_of(std::uint64_t i) {
        return mix64(i * 0x2545f4914f6cdd1dULL) % std::size(kSpecies);
    }

    static void append_protein_name(Rng& rng, std::string& out) {
        static constexpr std::string_view prefixes[] = {
            "", "", "", "Putative ", "Probable ", "Uncharacterized ", "Mitochondrial "};
        static constexpr std::string_view families[] = {"ATP-dependent RNA helicase",
                                                        "Zinc finger protein",
                                                        "Serine/threonine-protein kinase",
                                                        "DNA-directed RNA polymerase subunit",
                                                        "Transcription factor",
                                                        "50S ribosomal protein",
                                                        "NADH dehydrogenase [ubiquinone] subunit",
                                                        "ABC transporter permease protein",
                                                        "E3 ubiquitin-protein ligase",
                                                        "Glutamate receptor",
                                                        "Cytochrome c oxidase subunit",
                                                        "Heat shock protein",
                                                        "Protein kinase C",
                                                        "Solute carrier family 2 member",
                                                        "Elongation factor",
                                                        "Histone deacetylase",
                                                        "Methyltransferase-like protein"};
        static constexpr std::string_view suffixes[] = {
            "", "", " homolog", " alpha", " beta", "-like protein", " A", " B"};
        out += pick(rng, prefixes), out += pick(rng, families), out += ' ';
        append_number(out, 1 + rng.below(40));
        out += pick(rng, suffixes);
    }

    static const Alphabet& residues() {
        static const Alphabet alphabet(
            "ARNDCQEGHILKMFPSTWYV", {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                     9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87});
        return alphabet;
    }

    int permutation_bits_;
};

const Alphabet& nucleotides(double gc) {
    static const Alphabet reads("ACGT", {1, 1, 1, 1});
    static const Alphabet genome("ACGT", {1 - gc, gc, gc, 1 - gc});
    return gc == 0.5 ? reads : genome;
}

// Short reads: `read_000000123`, a TAB, a lane and a position; 150 bases each.
class ReadsShape : public Shape {
  public:
    std::uint64_t nominal_records() const override { return 12'000'000; }
    int width() const override { return 60; }
    std::uint64_t nominal_small_list() const override { return 10'000; }
    std::uint64_t nominal_large_list() const override { return 1'000'000; }
    void append_id(Rng&, std::uint64_t i, std::string& out) const override {
        out += "read_";
        append_number(out, i + 1, 9);
    }
    void describe(Rng& rng, std::uint64_t, Record& record) const override {
        std::string& h = record.header;
        h += "\tlane=";
        append_number(h, 1 + rng.below(8));
        h += " x=";
        append_number(h, 1000 + rng.below(30000));
        h += " y=";
        append_number(h, 1000 + rng.below(30000));
        record.length = 150;
    }
    void fill_sequence(Rng& rng, char* out, std::uint64_t n) const override {
        nucleotides(0.5).fill(rng, out, n);
    }
};

// Assembly contigs: log-normal lengths around 300 kb, a few of several Mb.
class ContigsShape : public Shape {
  public:
    std::uint64_t nominal_records() const override { return 3'000; }
    int width() const override { return 80; }
    std::uint64_t nominal_small_list() const override { return 100; }
    std::uint64_t nominal_large_list() const override { return 0; }
    void append_id(Rng&, std::uint64_t i, std::string& out) const override {
        out += "contig_";
        append_number(out, i + 1, 6);
    }
    void describe(Rng& rng, std::uint64_t, Record& record) const override {
        record.length = rng.log_normal(250'000, 0.9, 1'000, 12'000'000);
        std::string& h = record.header;
        h += "\tlength=";
        append_number(h, record.length);
        h += " cov=";
        append_number(h, 5 + rng.below(60));
        h += '.';
        append_number(h, rng.below(10));
    }
    void fill_sequence(Rng& rng, char* out, std::uint64_t n) const override {
        nucleotides(0.42).fill(rng, out, n);
    }
};

struct Options {
    std::uint64_t seed = 1;
    std::uint64_t duplicates = 0; // every this many records, one repeats an earlier ID
    bool wrapped = true;
    std::string shape, prefix;
    double factor = 1;
};

std::uint64_t shape_salt(const std::string& name) {
    return std::accumulate(name.begin(), name.end(), std::uint64_t{0},
                           [](std::uint64_t h, char c) { return mix64(h ^ std::uint64_t(c)); });
}

Rng record_rng(const Options& options, std::uint64_t i) {
    return Rng(mix64(options.seed ^ shape_salt(options.shape)) ^ mix64(i + 1));
}

void emit_wrapped(Sink& out, const Record& record, const char* sequence, int width) {
    std::uint64_t n = record.length;
    char* p = out.reserve(record.header.size() + n + n / width + 3);
    char* start = p;
    *p++ = '>';
    p = std::copy(record.header.begin(), record.header.end(), p);
    *p++ = '\n';
    for (std::uint64_t at = 0; at < n; at += width) {
        std::uint64_t piece = std::min<std::uint64_t>(width, n - at);
        p = std::copy_n(sequence + at, piece, p);
        *p++ = '\n';
    }
    out.commit(static_cast<std::size_t>(p - start));
}

// Writes the linear record and returns where its sequence lies in the sink's buffer, valid
// until the next write to that sink.
const char* emit_linear(Sink& out, const Shape& shape, Rng& rng, const Record& record) {
    std::size_t size = record.header.size() + record.length + 3;
    char* p = out.reserve(size);
    p[0] = '>';
    std::memcpy(p + 1, record.header.data(), record.header.size());
    char* sequence = p + 2 + record.header.size();
    sequence[-1] = '\n';
    shape.fill_sequence(rng, sequence, record.length);
    sequence[record.length] = '\n';
    out.commit(size);
    return sequence;
}

// The ID of record i: its own, or, with --duplicates K, for every K-th record the ID of the
// record at half its number (so the example sets hold IDs that several records share).
void append_record_id(const Options& options, const Shape& shape, std::uint64_t i, Rng& rng,
                      std::string& out) {
    if (options.duplicates == 0 || i == 0 || i % options.duplicates != 0) {
        shape.append_id(rng, i, out);
        return;
    }
    Rng source = record_rng(options, i / 2);
    shape.append_id(source, i / 2, out);
}

struct Totals {
    std::uint64_t wrapped_bytes = 0, linear_bytes = 0, residues = 0;
};

Totals write_records(const Options& options, const Shape& shape, std::uint64_t records) {
    Sink linear(options.prefix + ".lin.fasta");
    std::unique_ptr<Sink> wrapped;
    if (options.wrapped) wrapped = std::make_unique<Sink>(options.prefix + ".fasta");
    Totals totals;
    Record record;
    for (std::uint64_t i = 0; i < records; ++i) {
        Rng rng = record_rng(options, i);
        record.header.clear();
        append_record_id(options, shape, i, rng, record.header);
        shape.describe(rng, i, record);
        const char* sequence = emit_linear(linear, shape, rng, record);
        if (wrapped) emit_wrapped(*wrapped, record, sequence, shape.width());
        totals.residues += record.length;
    }
    linear.close();
    totals.linear_bytes = linear.written();
    if (wrapped) wrapped->close(), totals.wrapped_bytes = wrapped->written();
    return totals;
}

std::uint64_t scaled(std::uint64_t nominal, double factor) {
    if (nominal == 0) return 0;
    return std::max<std::uint64_t>(1, std::llround(static_cast<double>(nominal) * factor));
}

// Lines of a list: `lines` IDs in random order, all of distinct records except a few that no
// record has.
std::vector<std::uint64_t> draw_list(std::uint64_t lines, std::uint64_t records, Rng& rng) {
    std::uint64_t absent = lines >= 10 ? std::clamp<std::uint64_t>(lines / 100, 1, 10) : 0;
    std::uint64_t present = std::min(lines - absent, records);
    std::vector<std::uint32_t> pool(records);
    std::iota(pool.begin(), pool.end(), 0u);
    std::vector<std::uint64_t> picked;
    picked.reserve(present + absent);
    for (std::uint64_t k = 0; k < present; ++k) {
        std::swap(pool[k], pool[k + rng.below(records - k)]);
        picked.push_back(pool[k]);
    }
    for (std::uint64_t k = 0; k < absent; ++k)
        picked.push_back(records + k);
    for (std::uint64_t k = picked.size(); k > 1; --k)
        std::swap(picked[k - 1], picked[rng.below(k)]);
    return picked;
}

// Two files per list: the IDs (PREFIX.ids_ROLE.txt), and the same records as seqkit's
// default ID parsing sees them (PREFIX.ids_ROLE.seqkit.txt): seqkit cuts the header at its
// first space only, not at a TAB, so its ID here is the header up to the first space.
std::uint64_t write_list(const Options& options, const Shape& shape, std::uint64_t records,
                         std::uint64_t lines, const std::string& role) {
    if (lines == 0) return 0;
    Rng rng(mix64(options.seed ^ shape_salt(options.shape + role)));
    std::vector<std::uint64_t> picked = draw_list(lines, records, rng);
    Sink ids(options.prefix + ".ids_" + role + ".txt");
    Sink seqkit_ids(options.prefix + ".ids_" + role + ".seqkit.txt");
    Record record;
    for (std::uint64_t i : picked) {
        Rng record_draws = record_rng(options, i);
        record.header.clear();
        append_record_id(options, shape, i, record_draws, record.header);
        std::size_t id_length = record.header.size();
        shape.describe(record_draws, i, record);
        std::string_view header = record.header;
        ids.put(header.substr(0, id_length)), ids.put("\n");
        seqkit_ids.put(header.substr(0, header.find(' '))), seqkit_ids.put("\n");
    }
    return picked.size();
}

std::unique_ptr<Shape> make_shape(const std::string& name, double factor) {
    if (name == "prot") return std::make_unique<ProtShape>(scaled(4'000'000, factor));
    if (name == "reads") return std::make_unique<ReadsShape>();
    if (name == "contigs") return std::make_unique<ContigsShape>();
    die("unknown shape '" + name + "' (prot, reads or contigs)");
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: gen_fasta [--seed N] [--duplicates K] [--no-wrapped] "
                         "prot|reads|contigs FACTOR PREFIX\n");
    std::exit(1);
}

Options parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--duplicates" && i + 1 < argc)
            options.duplicates = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--no-wrapped")
            options.wrapped = false;
        else if (arg.starts_with("-") && arg.size() > 1)
            usage();
        else
            positional.push_back(arg);
    }
    if (positional.size() != 3) usage();
    options.shape = positional[0], options.prefix = positional[2];
    char* end = nullptr;
    options.factor = std::strtod(positional[1].c_str(), &end);
    if (*end != '\0' || !(options.factor > 0)) die("FACTOR must be a positive number");
    return options;
}

void write_info(const Options& options, std::uint64_t records, const Totals& totals,
                std::uint64_t small, std::uint64_t large) {
    Sink out(options.prefix + ".info");
    std::string text =
        "shape=" + options.shape + "\nseed=" + std::to_string(options.seed) +
        "\nrecords=" + std::to_string(records) + "\nresidues=" + std::to_string(totals.residues) +
        "\nwrapped_bytes=" + std::to_string(totals.wrapped_bytes) +
        "\nlinear_bytes=" + std::to_string(totals.linear_bytes) +
        "\nlist_small=" + std::to_string(small) + "\nlist_large=" + std::to_string(large) + "\n";
    out.put(text);
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    std::unique_ptr<Shape> shape = make_shape(options.shape, options.factor);
    std::uint64_t records = scaled(shape->nominal_records(), options.factor);
    if (records > UINT32_MAX) die("FACTOR too large");
    std::remove((options.prefix + ".info").c_str());
    Totals totals = write_records(options, *shape, records);
    std::uint64_t small = write_list(options, *shape, records,
                                     scaled(shape->nominal_small_list(), options.factor), "small");
    std::uint64_t large = write_list(options, *shape, records,
                                     scaled(shape->nominal_large_list(), options.factor), "large");
    write_info(options, records, totals, small, large);
    return 0;
}
