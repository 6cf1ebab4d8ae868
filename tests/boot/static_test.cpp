// The linked loader itself: what its code may touch, where startup stands and
// how the strings area is laid out. The layout around streams of other
// lengths is tested with the link step (tests/image/layout_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "tests/boot/loader_block.h"

namespace {

using boot_test::Bytes;

// Any bytes do for the layout; the loader never runs here.
const image::LinkedBlock& linked() {
  static const image::LinkedBlock block = boot_test::link(boot_test::noise(4099, 7));
  return block;
}

std::uint32_t symbol(const image::LinkedBlock& block, const std::string& name) {
  const auto found = block.symbols.find(name);
  if (found == block.symbols.end()) {
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }
  return found->second;
}

// The end of startup: the next routine's address.
std::uint32_t startup_end(const image::LinkedBlock& block) {
  std::uint32_t end = layout::link_address + block.code_bytes;
  for (const auto& [name, value] : block.symbols)
    if (value > layout::link_address && value < end) end = value;
  return end;
}

TEST(LoaderCode, UsesNeitherGpNorK0NorK1) {
  const auto code = boot_test::disassemble(linked());
  ASSERT_EQ(code.size(), linked().code_bytes / 4) << "every code word disassembled";
  const std::regex reserved(R"(\b(gp|k0|k1)\b)");
  for (const auto& insn : code)
    EXPECT_FALSE(std::regex_search(insn.operands, reserved))
        << std::hex << insn.address << ": " << insn.mnemonic << " " << insn.operands;
}

TEST(LoaderCode, WritesCoprocessor0OnlyInStartup) {
  const auto code = boot_test::disassemble(linked());
  ASSERT_FALSE(code.empty());
  const std::uint32_t end = startup_end(linked());
  ASSERT_LT(end, layout::link_address + linked().code_bytes);
  const std::set<std::string> cp0_writers = {"mtc0", "di", "ei", "wrpgpr", "mttc0"};
  std::vector<std::string> in_startup;
  for (const auto& insn : code) {
    if (!cp0_writers.count(insn.mnemonic)) continue;
    EXPECT_LT(insn.address, end) << std::hex << insn.address << ": " << insn.mnemonic << " " << insn.operands;
    in_startup.push_back(insn.operands.substr(insn.operands.find(',') + 1));
  }
  const std::vector<std::string> expected = {"c0_watchlo", "c0_watchhi", "c0_cause", "c0_status",
                                             "c0_config", "c0_count",  "c0_compare"};
  EXPECT_EQ(in_startup, expected);

  // The barriers: one after the Status write, a plain nop after the Config
  // write, and one after Compare that covers Config, Count and Compare.
  std::vector<std::string> after;
  for (std::size_t i = 0; i + 1 < code.size() && code[i].address < end; ++i)
    if (code[i].mnemonic == "mtc0") after.push_back(code[i + 1].mnemonic);
  const std::vector<std::string> expected_after = {"mtc0", "mtc0", "mfc0", "ehb", "nop", "mtc0", "ehb"};
  EXPECT_EQ(after, expected_after);
}

TEST(LoaderCode, StartupIsTheBlocksFirstByte) {
  EXPECT_EQ(symbol(linked(), "startup"), layout::link_address);
  const auto code = boot_test::disassemble(linked());
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code.front().address, layout::link_address);
  EXPECT_EQ(code.front().word, 0x40809000u) << "mtc0 zero, WatchLo";
}

// Every string starts on a 4-byte boundary and takes its characters, a NUL
// and zero bytes up to the next boundary; the format engine's two strings
// come first, then the main routine's.
TEST(StringsArea, HoldsEachStringOnceOnWordBoundaries) {
  const auto& block = linked();
  ASSERT_EQ(block.code_bytes % 4, 0u);
  ASSERT_EQ(block.strings_bytes % 4, 0u);
  const Bytes area(block.block.begin() + block.code_bytes,
                   block.block.begin() + block.code_bytes + block.strings_bytes);
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < area.size();) {
    std::size_t nul = at;
    while (nul < area.size() && area[nul] != 0) ++nul;
    ASSERT_LT(nul, area.size()) << "string at " << at << " has no NUL";
    strings.emplace_back(area.begin() + at, area.begin() + nul);
    const std::size_t next = (nul + 4) & ~std::size_t{3};
    for (std::size_t pad = nul; pad < next; ++pad) ASSERT_EQ(area[pad], 0) << "padding at " << pad;
    at = next;
  }

  ASSERT_GE(strings.size(), 2u);
  EXPECT_EQ(strings[0], "") << "the area opens with the empty string's four zero bytes";
  EXPECT_EQ(strings[1], "fatal error in lp_Print!");

  const std::vector<std::string> main_routine(strings.begin() + 2, strings.end());
  const std::multiset<std::string> got(main_routine.begin(), main_routine.end());
  const std::multiset<std::string> expected = {
      "\n\nQuorvel kernel loader for AR7XXX/AR9XXX\n",
      main_routine.size() > 1 ? main_routine[1] : std::string(),
      "Incorrect LZMA stream properties!\n",
      "\nSystem halted!\n",
      "Decompressing kernel... ",
      "failed, ",
      "data error!\n",
      "done!\n",
      "Starting kernel at %08x...\n\n"};
  EXPECT_EQ(got, expected);
  ASSERT_GT(main_routine.size(), 1u);
  EXPECT_EQ(main_routine[0], "\n\nQuorvel kernel loader for AR7XXX/AR9XXX\n") << "the banner comes first";

  // The notice line: one line of plain ASCII naming the project and its makers.
  const std::string& notice = main_routine[1];
  EXPECT_LE(notice.size(), 256u);
  ASSERT_FALSE(notice.empty());
  EXPECT_EQ(notice.back(), '\n');
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1);
  EXPECT_EQ(notice.find('%'), std::string::npos);
  EXPECT_TRUE(std::all_of(notice.begin(), notice.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
  EXPECT_NE(notice.find("quorvel"), std::string::npos);
  EXPECT_NE(notice.find("quorvel developers"), std::string::npos);
}

}  // namespace
