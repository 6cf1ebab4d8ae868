// The boot firmware's loading of a boot image.
#include <gtest/gtest.h>

#include "assemble.h"
#include "elf_builder.h"

namespace sim::test {
namespace {

// Checks how a boot image gets from ELF bytes into a board's RAM: make_elf builds the file,
// read_elf turns it into an Image, and the board loads and runs that. One good image is followed
// through to its registers and memory. A table of damaged ones then has to end in an ImageError
// with a one-line message, whether parsing or loading notices the damage. The last test loads a
// raw block without ELF headers and varies the RAM size.
TEST(ElfLoading, PlacesTheSegmentAtItsAddressAndEntersAtTheEntry) {
  ElfSpec spec;
  spec.vaddr = 0x81800000;
  spec.entry = 0x81800008;
  // The break and nop fill 0x81800000 to 0x81800007, so the entry at +8 is the li; starting at the
  // load address instead would end in a breakpoint fault.
  spec.segment = assemble("  break\n  nop\n  li $v0, 0x1234\n  b .\n  nop", spec.vaddr);
  spec.memsz_extra = 64;
  const Image image = read_elf(make_elf(spec));
  EXPECT_EQ(image.load_address, 0x81800000u);
  EXPECT_EQ(image.entry, 0x81800008u);
  EXPECT_EQ(image.bytes.size(), spec.segment.size() + 64);
  Board board;
  board.load(image);
  const Result r = board.run();
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;  // the break before the entry never ran
  EXPECT_EQ(r.at_stop.get("v0"), 0x1234u);
  // The break's instruction word, 0x0000000d, in big-endian order: bytes before the entry are
  // loaded too.
  EXPECT_EQ(board.read_memory(0x81800000, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x0d}));
}

struct BadElf {
  const char* name;
  // Either changes the spec and leaves the file empty, so that the test builds it afterwards, or
  // fills the file itself to damage bytes the spec has no field for.
  void (*mutate)(ElfSpec&, std::vector<std::uint8_t>&);
  const char* message;
};

void PrintTo(const BadElf& c, std::ostream* os) { *os << c.name; }

class ElfErrors : public ::testing::TestWithParam<BadElf> {};

TEST_P(ElfErrors, AreOneClearLine) {
  ElfSpec spec;
  // A branch to itself and its delay slot. These eight bytes give the 0x80060000..0x80060008 that
  // some expected messages quote.
  spec.segment = {0x10, 0x00, 0xff, 0xff, 0, 0, 0, 0};
  std::vector<std::uint8_t> file;
  GetParam().mutate(spec, file);
  if (file.empty()) file = make_elf(spec);
  // Reading and loading share the try block because either may refuse the image; an image that
  // passes both reaches FAIL.
  try {
    Board board;
    board.load(read_elf(file));
    FAIL() << "accepted";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElfErrors,
    ::testing::Values(
        BadElf{"one_byte", [](ElfSpec&, std::vector<std::uint8_t>& f) { f = {0x7F}; },
               "not an ELF file"},
        BadElf{"text", [](ElfSpec&, std::vector<std::uint8_t>& f) { f.assign(80, 'x'); }, "not an ELF file"},
        BadElf{"elf64", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.elf_class = 2; }, "not a 32-bit"},
        BadElf{"little_endian", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.data = 1; }, "not a big-endian"},
        BadElf{"not_mips", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.machine = 40; }, "not a MIPS"},
        BadElf{"object_file", [](ElfSpec& s, std::vector<std::uint8_t>& f) { f = make_elf(s); f[17] = 1; },
               "an ELF object file (ET_REL)"},
        BadElf{"shared_object", [](ElfSpec& s, std::vector<std::uint8_t>& f) { f = make_elf(s); f[17] = 3; },
               "(ET_DYN)"},
        BadElf{"two_load_segments",
               [](ElfSpec& s, std::vector<std::uint8_t>& f) {
                 f = make_elf(s);
                 const std::vector<std::uint8_t> phdr(f.begin() + 52, f.begin() + 84);
                 f.insert(f.begin() + 84, phdr.begin(), phdr.end());
                 f[45] = 2;  // e_phnum
                 // The second header pushes the segment from 84 to 84 + 32 = 116. Each p_offset is
                 // a big-endian word at 56 and 88, so its low byte is at 59 and 91.
                 f[59] = f[91] = 116;  // both p_offset past the table
               },
               "more than one PT_LOAD segment"},
        BadElf{"entry_before_segment", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.entry = s.vaddr - 4; },
               "entry point 0x8005fffc lies outside the PT_LOAD segment 0x80060000..0x80060008"},
        BadElf{"entry_past_zero_fill",
               [](ElfSpec& s, std::vector<std::uint8_t>&) {
                 s.memsz_extra = 8;
                 // Eight file bytes and eight of zero fill end at +16. The end is exclusive, so an
                 // entry exactly there is already outside.
                 s.entry = s.vaddr + 16;
               },
               "lies outside the PT_LOAD segment 0x80060000..0x80060010"},
        BadElf{"segment_larger_than_ram",
               [](ElfSpec& s, std::vector<std::uint8_t>&) { s.memsz_extra = 0xFFFFFFF0u; },
               "PT_LOAD segment of 4294967288 bytes is larger than the board's RAM (67108864 bytes)"},
        BadElf{"no_pt_load", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.p_type = 4; }, "no PT_LOAD"},
        BadElf{"truncated_segment", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.filesz_extra = 100; },
               "outside the file"},
        BadElf{"truncated_headers",
               [](ElfSpec& s, std::vector<std::uint8_t>& f) { f = make_elf(s); f.resize(60); },
               "outside the file"},
        BadElf{"past_ram", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.vaddr = s.entry = 0x83fffffc; }, "outside RAM"},
        BadElf{"kuseg", [](ElfSpec& s, std::vector<std::uint8_t>&) { s.vaddr = s.entry = 0x00060000; }, "outside RAM"},
        BadElf{"zero_fill_past_ram",
               [](ElfSpec& s, std::vector<std::uint8_t>&) {
                 s.vaddr = s.entry = 0x83fff000;
                 // The file bytes end at 0x83fff008, still in RAM; only the fill, ending at
                 // 0x84000008, crosses the 64 MiB limit at 0x84000000.
                 s.memsz_extra = 0x1000;
               },
               "outside RAM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElfLoading, RawBlockAtAChosenAddressAndRamSize) {
  Config config;
  config.ram_bytes = 128u << 20;
  // The last word of 128 MiB in kseg0, which ends at 0x88000000; the default 64 MiB would stop at
  // 0x84000000.
  const Result r = boot(program("  li $t0, 0x87fffffc\n  lw $v0, 0($t0)\n  b .\n  nop", 0x81800000), config);
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;  // mapped with 128 MiB
  Config odd_size;
  odd_size.ram_bytes = 1000;
  EXPECT_THROW(Board{odd_size}, std::invalid_argument);
}

}  // namespace
}  // namespace sim::test
