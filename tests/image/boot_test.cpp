// A boot image made by quorvel-image boots on the emulated board: the loader
// decodes the kernel to 0x80060000 and enters it with the firmware's arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/board.h"
#include "test_input.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;

// The console sends CR after every LF.
TEST(BootImage, LoaderElfOfASmallKernelBootsOnTheBoard) {
  const host::ScratchDirectory dir("quorvel-boot");
  const auto kernel = image_test::kernel_like(70'001);
  ASSERT_TRUE(host::write_file(dir / "k.bin", kernel));
  const auto r = host::run_process({QUORVEL_IMAGE_TOOL, (dir / "k.bin").string(), "-o", (dir / "out").string()});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  sim::Config config;
  sim::Board board(config);
  board.load(sim::read_elf_file((dir / "out/loader.elf").string()));
  const sim::Result result = board.run();

  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault << "\n" << result.console;
  EXPECT_NE(result.console.find("\n\rDecompressing kernel... done!\n\r"), std::string::npos) << result.console;
  EXPECT_TRUE(result.console.ends_with("done!\n\rStarting kernel at 80060000...\n\r\n\r")) << result.console;
  EXPECT_EQ(board.read_memory(0x80060000, kernel.size()), kernel);
  EXPECT_EQ(board.unclean_lines(0x80060000, kernel.size()), 0u);
  ASSERT_TRUE(result.kernel_entry);
  for (const char* reg : {"a0", "a1", "a2", "a3"})
    EXPECT_EQ(result.kernel_entry->get(reg), config.firmware.get(reg)) << reg;
}

}  // namespace
