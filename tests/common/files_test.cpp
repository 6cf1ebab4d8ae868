// Whole files, a bounded read of an endless input, and the ELF view.
#include "tools/common/files.h"

#include <gtest/gtest.h>

#include "image/elf_writer.h"
#include "tools/common/elf32.h"
#include "tools/common/scratch.h"

namespace {

// The exact error texts matter here: a missing file and a directory both fail to read, and the
// caller must be able to tell them apart.
TEST(Files, ReadWriteAndTheReasonsTheyFail) {
  host::ScratchDirectory scratch("quorvel-files-test");
  const host::Bytes bytes{0, 1, 0xFF, '\n'};
  std::string error;
  ASSERT_TRUE(host::write_file(scratch / "f", bytes, error)) << error;
  EXPECT_EQ(host::read_file(scratch / "f", error), bytes);
  EXPECT_FALSE(host::read_file(scratch / "missing", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(host::read_file(scratch.path(), error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_FALSE(host::write_file(scratch / "missing" / "f", bytes, error));
  // This form takes no error string, so a missing file looks the same as an empty one.
  EXPECT_EQ(host::file_bytes(scratch / "missing"), host::Bytes{});
}

TEST(Files, ABoundedReadEndsOneBytePastTheBound) {
  std::string error;
  // The device never ends, so the read has to stop by itself. The one extra byte tells the caller
  // that the input exceeds the bound.
  const auto zeros = host::read_file_up_to("/dev/zero", 3'000'000, error);
  ASSERT_TRUE(zeros) << error;
  EXPECT_EQ(zeros->size(), 3'000'001u);
  host::ScratchDirectory scratch("quorvel-files-test");
  ASSERT_TRUE(host::write_file(scratch / "f", host::Bytes(10, 7)));
  EXPECT_EQ(host::read_file_up_to(scratch / "f", 10, error)->size(), 10u);
  // Ten bytes against a bound of 9 give 9 + 1, a size above the bound; against 10 above, the same
  // size means the whole file was read.
  EXPECT_EQ(host::read_file_up_to(scratch / "f", 9, error)->size(), 10u);
}

TEST(Elf32View, ReadsTheBootImagesTables) {
  // 101 is not a multiple of four, so padding wrongly counted as content would show in the sizes
  // and in the end symbol.
  const host::Bytes block(101, 0x5A);
  const host::Bytes file = image::write_elf(block);
  std::string error;
  const auto elf = host::Elf32View::parse(file, error);
  ASSERT_TRUE(elf) << error;
  EXPECT_EQ(elf->header().e_type, ET_EXEC);
  EXPECT_EQ(elf->header().e_machine, EM_MIPS);
  EXPECT_EQ(elf->header().e_entry, 0x80060000u);
  ASSERT_EQ(elf->segments().size(), 1u);
  EXPECT_EQ(elf->segments()[0].p_filesz, 101u);
  ASSERT_EQ(elf->sections().size(), 5u);
  // Section 0 is ELF's reserved null entry, so the first real section has index 1.
  EXPECT_EQ(elf->section_name(elf->sections()[1]), ".text");
  const auto text = elf->contents(elf->sections()[1]);
  EXPECT_EQ(host::Bytes(text.begin(), text.end()), block);
  // 101 is 0x65, which puts the end at 0x80060065.
  EXPECT_EQ(elf->symbol("_binary_loader_bin_end"), 0x80060000u + 101);
  EXPECT_EQ(elf->symbol("_binary_loader_bin_size"), 101u);
  EXPECT_FALSE(elf->symbol("nothing"));
}

TEST(Elf32View, RefusesWhatItCannotReadSafely) {
  const host::Bytes good = image::write_elf(host::Bytes(64, 1));
  struct Case {
    const char* what;
    std::function<void(host::Bytes&)> damage;
    const char* error;
  };
  // Offsets 28 and 32 hold the program and section table offsets. Adding 40 skips the null
  // section's header, and 20 more reaches the size field of section 1. An offset of 0xFFFFFFF0
  // plus one 32-byte program header wraps to 0x10 in 32 bits, so a bounds check done in that width
  // would accept it.
  const Case cases[] = {
      {"too short", [](host::Bytes& f) { f.resize(40); }, "not an ELF file"},
      {"no magic", [](host::Bytes& f) { f[1] = 'X'; }, "not an ELF file"},
      {"little-endian", [](host::Bytes& f) { f[EI_DATA] = ELFDATA2LSB; }, "not a 32-bit big-endian ELF file"},
      {"section table cut off", [](host::Bytes& f) { f.resize(f.size() - 1); }, "section header table lies outside"},
      {"program headers elsewhere", [](host::Bytes& f) { host::put_be32(f, 28, 0xFFFFFFF0); },
       "program header table lies outside"},
      {"section past the end", [](host::Bytes& f) { host::put_be32(f, host::be32(f, 32) + 40 + 20, 0x7FFFFFFF); },
       "a section lies outside"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so one case's damage can't cause the next one's error.
    host::Bytes f = good;
    c.damage(f);
    std::string error;
    EXPECT_FALSE(host::Elf32View::parse(f, error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
