// Writes the seed corpora of the two fuzz targets:
//   make_seeds DECODE_DIR FORMAT_DIR
// Decoding seeds are crafted streams (our symbol encoder) for every edge of the
// decoding rules and real streams from liblzma's encoder; format seeds are
// formats that reach every directive and each of the fatal causes.
#include <lzma.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/lzma_writer.h"

namespace {

using fixtures::Bytes;
using fixtures::LzmaWriter;

// A failed open also leaves the stream in a failed state, so the one test after the write covers
// both.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The decoding target's input: properties, mode, 16-bit size, data.
Bytes decode_input(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, bool room, std::uint32_t size,
                   const Bytes& data) {
  Bytes in;
  in.reserve(4 + data.size());
  // The three properties pack into one byte: 3, 0, 2 gives 3 + 0 + 90 = 93, and the largest set,
  // 8, 4, 4, gives 224.
  in.push_back(static_cast<std::uint8_t>(lc + 9 * lp + 45 * pb));
  in.push_back(room ? 1 : 0);
  // Low byte first, and higher bits are dropped, so a size must stay within 65535: 40000 (0x9C40)
  // goes in as 0x40, 0x9C.
  in.push_back(static_cast<std::uint8_t>(size & 0xFF));
  in.push_back(static_cast<std::uint8_t>(size >> 8 & 0xFF));
  for (std::uint8_t byte : data) in.push_back(byte);
  return in;
}

struct Crafted {
  const char* name;
  std::uint32_t lc, lp, pb;
  std::function<void(LzmaWriter&)> symbols;
};

// Repetitive text mixed with noise, so the encoder finds both matches and literals. The generator
// starts from a fixed value, which keeps the sample the same on every run.
Bytes sample_data() {
  Bytes data;
  std::uint32_t x = 12345;
  for (int line = 0; line < 600; ++line) {
    const std::string text = "line " + std::to_string(line) + ": the quick brown fox " +
                             std::to_string(line * line % 97) + "\n";
    data.insert(data.end(), text.begin(), text.end());
    for (int i = 0; i < line % 7; ++i) {
      x = x * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      data.push_back(static_cast<std::uint8_t>(x >> 24));
    }
  }
  // The loop makes fewer than 22000 bytes, so this grows the data and the rest is one long run of
  // zeros. The total must still fit the 16-bit size field.
  data.resize(40000);
  return data;
}

Bytes liblzma_encode(const Bytes& data, std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, bool end_marker) {
  lzma_options_lzma options;
  // The preset fills in the whole structure, so it has to come before the fields set below.
  lzma_lzma_preset(&options, 6);
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that does not shrink: 40000 bytes get a 61024-byte buffer. If it were
  // still too small, the encoder would return an error and the call below would throw.
  Bytes out(data.size() + data.size() / 2 + 1024);
  std::size_t out_pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &out_pos, out.size()) !=
      LZMA_OK)
    throw std::runtime_error("liblzma cannot encode the sample");
  out.resize(out_pos);
  return out;
}

void decode_seeds(const std::filesystem::path& dir) {
  const std::vector<Crafted> crafted = {
      {"literals-end", 3, 0, 2, [](LzmaWriter& w) { w.literals({'h', 'e', 'l', 'l', 'o'}).end_marker(); }},
      {"end-first", 3, 0, 2, [](LzmaWriter& w) { w.end_marker(); }},
      {"run", 1, 2, 2, [](LzmaWriter& w) { w.literal('a').match(1, 20).literal('b'); }},
      {"dist3", 0, 0, 0, [](LzmaWriter& w) { w.literals({1, 2, 3}).match(3, 5).end_marker(); }},
      {"dist4", 0, 0, 0, [](LzmaWriter& w) { w.literals({1, 2, 3}).match(4, 5); }},
      {"match-first", 3, 0, 2, [](LzmaWriter& w) { w.match(1, 2).literal(9); }},
      {"rep-first", 3, 0, 2, [](LzmaWriter& w) { w.rep(2, 4).literal(9); }},
      {"shortrep-first", 3, 0, 2, [](LzmaWriter& w) { w.short_rep().literal(9); }},
      {"shortrep", 3, 0, 2, [](LzmaWriter& w) { w.literal(7).short_rep().rep(0, 3).rep(1, 2).end_marker(); }},
      {"reps", 2, 1, 1,
       [](LzmaWriter& w) {
         // LZMA remembers the last four match distances; three different ones go in first, so that
         // the rep symbols find entries that differ.
         w.literals({1, 2, 3, 4, 5, 6, 7, 8}).match(2, 3).match(5, 4).match(7, 2).rep(3, 5).rep(2, 6);
       }},
      {"long-match", 1, 2, 2, [](LzmaWriter& w) { w.literals({1, 2}).match(2, 273).match(200, 273).end_marker(); }},
      {"max-props", 8, 4, 4, [](LzmaWriter& w) { w.literals({0x80, 0x81, 0x00}).match(2, 9).end_marker(); }},
  };
  for (const Crafted& c : crafted) {
    LzmaWriter w(c.lc, c.lp, c.pb);
    c.symbols(w);
    const std::uint32_t produced = static_cast<std::uint32_t>(w.output().size());
    // Asked before finish ends the stream; it decides whether the "-cut" variant is written.
    const bool below_top = w.final_range_below_top();
    const Bytes data = w.finish(0x5A);
    write_file(dir / (std::string(c.name) + "-image"), decode_input(c.lc, c.lp, c.pb, false, produced, data));
    write_file(dir / (std::string(c.name) + "-room"), decode_input(c.lc, c.lp, c.pb, true, 100, data));
    // Half the size can end the output inside a match: "run" produces 1 + 20 + 1 = 22 bytes, and
    // 11 falls within its 20-byte match.
    write_file(dir / (std::string(c.name) + "-half"), decode_input(c.lc, c.lp, c.pb, false, produced / 2, data));
    if (below_top) {
      // Cut right after the last byte the symbols need: the final test decides.
      write_file(dir / (std::string(c.name) + "-cut"),
                 decode_input(c.lc, c.lp, c.pb, false, produced, Bytes(data.begin(), data.end() - 1)));
    }
  }
  const Bytes sample = sample_data();
  for (bool end_marker : {false, true}) {
    // liblzma accepts lc + lp up to 4 only, which these sets respect; larger sums such as 8 and 4
    // have to come from the crafted streams.
    for (auto [lc, lp, pb] : {std::array<std::uint32_t, 3>{1, 2, 2}, {3, 0, 2}, {0, 4, 0}}) {
      const Bytes stream = liblzma_encode(sample, lc, lp, pb, end_marker);
      const std::string name = "real-" + std::to_string(lc) + std::to_string(lp) + std::to_string(pb) +
                               (end_marker ? "-marked" : "");
      const auto size = static_cast<std::uint32_t>(sample.size());
      write_file(dir / name, decode_input(lc, lp, pb, false, size, stream));
      // Only marked streams get this variant: the stated size, 65535, is more than the 40000 bytes
      // of data, so the marker alone shows where they end.
      if (end_marker) write_file(dir / (name + "-room"), decode_input(lc, lp, pb, true, 0xFFFF, stream));
    }
  }
}

// Words that are not given stay zero and those after the eighth are ignored, so the format starts
// at byte 32 in every seed.
Bytes format_input(const std::vector<std::uint32_t>& words, const std::string& format) {
  Bytes in(32, 0);
  for (std::size_t i = 0; i < words.size() && i < 8; ++i)
    for (int b = 0; b < 4; ++b) in[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  in.insert(in.end(), format.begin(), format.end());
  return in;
}

void format_seeds(const std::filesystem::path& dir) {
  struct Seed {
    std::vector<std::uint32_t> words;
    std::string format;
  };
  // For "%s" a word is an index into the format target's string table: 8 picks the 257-byte
  // string, which is fatal without any width. For "%c" only the low byte counts, so 0x141 prints
  // as 'A'.
  const std::vector<Seed> seeds = {
      {{}, ""},
      {{}, std::string(256, 'a')},
      {{}, "ab" + std::string(257, 'z')},
      {{}, "%%%5%%-05%abc%"},
      {{5}, "%B%d%D%O%U"},
      {{12, 12}, "%lld%ld%l-5d%-l5d"},
      {{12, 12}, "%5.3d %.d %5.3.2d %0-5d"},
      {{0xFFFFFFFBu, 0x80000000u, 0xFFFFFFFFu, 5, 8, 255, 255}, "%d %d %u %b %o %x %X"},
      {{0x80060000u, 0xFFFFFFF4u}, "Starting kernel at %08x...\n\n%-05d"},
      {{0x141, 0x41, 0x41, 0x41, 0, 0, 0, 0}, "%c%5c%-5c%05c%c%1c%2c%-2c"},
      {{0, 0, 2, 2, 2, 2, 3}, "%s%3s%3s%8s%-8s%08s%.2s%s"},
      {{1, 1, 1, 1}, "%256d%256s%257d"},
      {{1}, "%257c"},
      {{8}, "%s"},
      {{10}, "%4294967306d|%4294967295d|%4294967295s"},
      {{1, 2, 3, 4, 5, 6}, "%d %d %d %d %d %d"},
      {{0x41}, "%4294967295c"},
  };
  int n = 0;
  // Names follow the position in the list, so a row added in the middle renames the seeds after
  // it.
  for (const Seed& s : seeds) write_file(dir / ("format-" + std::to_string(n++)), format_input(s.words, s.format));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds DECODE_DIR FORMAT_DIR\n");
    return 1;
  }
  try {
    // The directories are the seeds alone: what a run added before goes.
    for (int i = 1; i < 3; ++i) {
      // This deletes the whole tree under each argument. FORMAT_DIR must not contain DECODE_DIR,
      // because clearing it second would also remove the directory just created.
      std::filesystem::remove_all(argv[i]);
      std::filesystem::create_directories(argv[i]);
    }
    decode_seeds(argv[1]);
    format_seeds(argv[2]);
  } catch (const std::exception& e) {
    // Errors from the file system, the encoder and write_file end here with status 1, and the
    // directories may then hold only part of the seeds.
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
