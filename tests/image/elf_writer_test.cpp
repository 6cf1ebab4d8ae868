// The boot image's bytes, field by field, and as binutils reads them.
#include "image/elf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tools/common/bytes.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

using image::write_elf;

using host::be16;
using host::be32;

// Checks the executables that write_elf builds around a block, first as raw bytes and then through
// readelf and objdump. The byte tests feed in pattern_block data and compare the result with
// offsets and values written out by hand. The ElfOnDisk tests save such a file in a scratch
// directory and match what the tools print about it. Both halves expect one big-endian layout:
// headers, the block at 0x1000, then symbols, strings and section headers starting on a 4-byte
// boundary.
std::vector<std::uint8_t> pattern_block(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  // 131 is odd, so the low byte takes 256 different values before it repeats, and i >> 11 moves
  // the pattern on by one every 2048 bytes. Byte 0 is 7, byte 1 is 138 and byte 2048 is 8, so a
  // chunk copied from 2048 bytes away does not compare equal.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7 + (i >> 11));
  return b;
}

// The range excludes `to`, so an empty one passes, as it must for a block that needs no fill. The
// index is unchecked: the caller keeps `to` within the file.
bool all_zero(const std::vector<std::uint8_t>& f, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (f[i] != 0) return false;
  return true;
}

// Every offset and value of the layout, for a block of this length.
TEST(ElfWriter, FullSizeBlockMatchesTheLayoutByteForByte) {
  constexpr std::uint32_t S = 0x4cc3ef;
  const auto block = pattern_block(S);
  const auto f = write_elf(block);
  // The block ends at 0x1000 + S = 0x4cd3ef; rounded up to a multiple of 4, that puts .symtab
  // here.
  constexpr std::uint32_t T = 0x4cd3f0;
  // T + 412: 96 bytes of symbols, 81 and 33 of strings, 2 of padding and five section headers of
  // 40 bytes. A mismatch ends the test, since the reads below index by fixed offsets.
  ASSERT_EQ(f.size(), 5'035'404u);

  // ELF header.
  const std::vector<std::uint8_t> ident{0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 16), ident);
  EXPECT_EQ(be16(f, 16), 2);  // executable
  EXPECT_EQ(be16(f, 18), 8);  // MIPS
  EXPECT_EQ(be32(f, 20), 1u);
  EXPECT_EQ(be32(f, 24), 0x80060000u);
  EXPECT_EQ(be32(f, 28), 0x34u);
  // The section headers start at T + 212, after the tables and their padding.
  EXPECT_EQ(be32(f, 32), 0x4cd4c4u);
  EXPECT_EQ(be32(f, 36), 0u);
  EXPECT_EQ(be16(f, 40), 52);
  EXPECT_EQ(be16(f, 42), 32);
  EXPECT_EQ(be16(f, 44), 1);
  EXPECT_EQ(be16(f, 46), 40);
  EXPECT_EQ(be16(f, 48), 5);
  // Section 4 is .shstrtab, which holds the names of the sections.
  EXPECT_EQ(be16(f, 50), 4);

  // Program header.
  const std::uint32_t phdr[] = {1, 0x1000, 0x80060000, 0x80060000, S, S, 5, 0x1000};
  // The words are type, offset, virtual and physical address, file size, memory size, flags and
  // alignment. Equal sizes mean the segment asks for no zeroed memory past the block; flags 5 are
  // read and execute.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(be32(f, 0x34 + 4 * i), phdr[i]) << "program header word " << i;

  // The one program header ends at 0x34 + 32 = 0x54.
  EXPECT_TRUE(all_zero(f, 0x54, 0x1000));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), f.begin() + 0x1000));
  EXPECT_EQ(f[0x1000 + S], 0);  // the one fill byte up to T

  // .symtab: name, value, size, info, other, section index.
  struct Sym {
    std::uint32_t name, value;
    std::uint8_t info;
    std::uint16_t shndx;
  };
  // Names are offsets into .strtab: "startup" at 1 takes 8 bytes with its NUL, so the next name is
  // at 9. Info 0x03 is a local section symbol, 0x10 a global one without a type. Index 0xFFF1
  // marks the size as an absolute value, not an address in .text; the last value is 0x80060000 +
  // S.
  const Sym syms[] = {{0, 0, 0x00, 0},
                      {0, 0x80060000, 0x03, 1},
                      {1, 0x80060000, 0x10, 1},
                      {9, S, 0x10, 0xFFF1},
                      {33, 0x80060000, 0x10, 1},
                      {58, 0x8052c3ef, 0x10, 1}};
  for (int i = 0; i < 6; ++i) {
    const std::size_t at = T + 16 * i;
    EXPECT_EQ(be32(f, at), syms[i].name) << "symbol " << i;
    EXPECT_EQ(be32(f, at + 4), syms[i].value) << "symbol " << i;
    EXPECT_EQ(be32(f, at + 8), 0u) << "symbol " << i;
    EXPECT_EQ(f[at + 12], syms[i].info) << "symbol " << i;
    EXPECT_EQ(f[at + 13], 0) << "symbol " << i;
    EXPECT_EQ(be16(f, at + 14), syms[i].shndx) << "symbol " << i;
  }

  const std::string strtab(f.begin() + T + 96, f.begin() + T + 177);
  // The explicit length keeps the embedded NULs; without it the string would stop at the first one
  // and be empty.
  EXPECT_EQ(strtab, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0",
                                81));
  const std::string shstrtab(f.begin() + T + 177, f.begin() + T + 210);
  EXPECT_EQ(shstrtab, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
  EXPECT_TRUE(all_zero(f, T + 210, T + 212));

  // The words are name, type, flags, address, offset, size, link, info, alignment and entry size.
  // For .symtab, link 3 names its string table and info 2 is the index of its first global symbol,
  // after the null and section symbols.
  const std::uint32_t shdrs[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, 0x80060000, 0x1000, S, 0, 0, 1, 0},
      {1, 2, 0, 0, T, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, T + 96, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, T + 177, 33, 0, 0, 1, 0},
  };
  for (int s = 0; s < 5; ++s)
    for (int w = 0; w < 10; ++w)
      EXPECT_EQ(be32(f, 0x4cd4c4 + 40 * s + 4 * w), shdrs[s][w]) << "section " << s << " word " << w;
}

// The fill after the block takes the tables to the next multiple of 4, and
// everything after it moves with T.
TEST(ElfWriter, TablesFollowTheBlockOnTheNextFourByteBoundary) {
  struct Case {
    std::uint32_t size, fill;
  };
  // 0x1000 is a multiple of 4, so the size alone decides the fill: size 1 ends at 0x1001 and needs
  // 3 bytes to reach 0x1004, while size 4 needs none.
  for (const Case c : {Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{4, 0}, Case{0x4cc3f0, 0}, Case{0x4cc3ed, 3}}) {
    SCOPED_TRACE(c.size);
    const auto block = pattern_block(c.size);
    const auto f = write_elf(block);
    const std::uint32_t t = 0x1000 + c.size + c.fill;
    EXPECT_EQ(t % 4, 0u);
    EXPECT_EQ(f.size(), t + 412);
    EXPECT_EQ(be32(f, 32), t + 212);               // e_shoff
    EXPECT_EQ(be32(f, 0x34 + 16), c.size);         // p_filesz
    EXPECT_EQ(be32(f, t + 212 + 40 * 2 + 16), t);  // .symtab's offset
    EXPECT_EQ(be32(f, t + 16 * 5 + 4), 0x80060000u + c.size);  // _binary_loader_bin_end
    EXPECT_TRUE(all_zero(f, 0x1000 + c.size, t));
    EXPECT_EQ(f[0x1000 + c.size - 1], block.back());
    EXPECT_EQ(f[t + 97], 's');  // "startup" right after .symtab
  }
}

class ElfOnDisk : public ::testing::Test {
 protected:
  std::string write(const std::vector<std::uint8_t>& bytes) {
    const auto p = dir_ / "loader.elf";
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // here and the test goes on.
    EXPECT_TRUE(host::write_file(p, bytes));
    return p.string();
  }
  // binutils' complaints go to stderr: keep them beside its output.
  static host::ProcessResult run(std::vector<std::string> arguments) {
    return host::run_process(arguments, host::RunOptions().merged());
  }
  host::ScratchDirectory dir_{"quorvel-elf"};
};

// binutils reads our file as the executable we mean, without complaint.
TEST_F(ElfOnDisk, ReadelfSeesTheHeaderSegmentSectionsAndSymbols) {
  const std::string path = write(write_elf(pattern_block(0x4cc3ef)));
  const auto r = run({QUORVEL_CROSS_READELF, "-W", "-h", "-l", "-S", "-s", path});
  ASSERT_EQ(r.exit_status, 0) << r.out;
  // The exit status alone is not enough: a complaint in the merged output fails the test even when
  // readelf returns 0.
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  // The section sizes are in hex: 60, 51 and 21 are the 96, 81 and 33 bytes of the three tables.
  // The start of the section headers is in decimal: 5035204 is 0x4cd4c4.
  const char* expected[] = {
      R"(Class:\s+ELF32)",
      R"(Data:\s+2's complement, big endian)",
      R"(Type:\s+EXEC)",
      R"(Machine:\s+MIPS R3000)",
      R"(Entry point address:\s+0x80060000)",
      R"(Start of section headers:\s+5035204 )",
      R"(Flags:\s+0x0)",
      R"(LOAD\s+0x001000 0x80060000 0x80060000 0x4cc3ef 0x4cc3ef R E 0x1000)",
      R"(\[ 1\] \.text\s+PROGBITS\s+80060000 001000 4cc3ef 00\s+AX\s+0\s+0\s+1)",
      R"(\[ 2\] \.symtab\s+SYMTAB\s+00000000 4cd3f0 000060 10\s+3\s+2\s+4)",
      R"(\[ 3\] \.strtab\s+STRTAB\s+00000000 4cd450 000051 00\s+0\s+0\s+1)",
      R"(\[ 4\] \.shstrtab\s+STRTAB\s+00000000 4cd4a1 000021 00\s+0\s+0\s+1)",
      R"(1: 80060000\s+0 SECTION LOCAL\s+DEFAULT\s+1 )",
      R"(2: 80060000\s+0 NOTYPE\s+GLOBAL DEFAULT\s+1 startup)",
      R"(3: 004cc3ef\s+0 NOTYPE\s+GLOBAL DEFAULT\s+ABS _binary_loader_bin_size)",
      R"(4: 80060000\s+0 NOTYPE\s+GLOBAL DEFAULT\s+1 _binary_loader_bin_start)",
      R"(5: 8052c3ef\s+0 NOTYPE\s+GLOBAL DEFAULT\s+1 _binary_loader_bin_end)",
  };
  for (const char* e : expected) EXPECT_TRUE(std::regex_search(r.out, std::regex(e))) << e << "\n" << r.out;
}

// objdump finds the block's bytes under .text at the load address.
TEST_F(ElfOnDisk, ObjdumpShowsTheBlockAsText) {
  // The first word, 0x1000ffff, is a MIPS branch to itself: its offset of -1 word counts from the
  // following instruction. The length of 10 is no multiple of 4, so the size shown must be the
  // block's own, without fill.
  const std::vector<std::uint8_t> block{0x10, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xab, 0xcd};
  const std::string path = write(write_elf(block));
  const auto h = run({QUORVEL_CROSS_OBJDUMP, "-h", path});
  ASSERT_EQ(h.exit_status, 0) << h.out;
  EXPECT_TRUE(std::regex_search(h.out, std::regex(R"(\.text\s+0000000a\s+80060000\s+80060000\s+00001000\s+2\*\*0)")))
      << h.out;
  EXPECT_TRUE(std::regex_search(h.out, std::regex(R"(CONTENTS, ALLOC, LOAD, READONLY, CODE)"))) << h.out;
  const auto s = run({QUORVEL_CROSS_OBJDUMP, "-s", "-j", ".text", path});
  ASSERT_EQ(s.exit_status, 0) << s.out;
  EXPECT_NE(s.out.find("80060000 1000ffff 00000000 abcd"), std::string::npos) << s.out;
  const auto d = run({QUORVEL_CROSS_OBJDUMP, "-d", path});
  // Two global symbols share this address, and either name is accepted as the label.
  EXPECT_TRUE(std::regex_search(d.out, std::regex(R"(80060000 <(startup|_binary_loader_bin_start)>:)"))) << d.out;
  EXPECT_TRUE(std::regex_search(d.out, std::regex(R"(80060000:\s+1000ffff\s+b\s+80060000 )"))) << d.out;
}

}  // namespace
