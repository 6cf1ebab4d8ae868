// The reference kernel at full scale: made into a boot image by quorvel-image,
// loaded from its ELF wrapper by the board's firmware, decoded by the loader
// and run on, so that the kernel's own CRC line proves every byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sample/crc32.h"
#include "sim/board.h"
#include "tests/boot/loader_block.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using boot_test::hex8;

TEST(FullScaleBoot, ReferenceKernelBootsFromTheBootImageWithTheRightCrc) {
  const boot_test::Bytes kernel = boot_test::read_file(QUORVEL_REFERENCE_KERNEL);
  ASSERT_EQ(kernel.size(), 15926501u);

  const host::ScratchDirectory scratch("quorvel-reference-boot");
  const fs::path out = scratch / "out";
  const auto built = host::run_process({QUORVEL_IMAGE_TOOL, QUORVEL_REFERENCE_KERNEL, "-o", out.string()});
  ASSERT_TRUE(built.succeeded()) << "quorvel-image " << built.failure() << ": " << built.err;

  sim::Config config;
  config.run_kernel = true;
  config.firmware.gpr[4] = 0x00000000u;
  config.firmware.gpr[5] = 0xffffffffu;
  config.firmware.gpr[6] = 0x12345678u;
  config.firmware.gpr[7] = 0x8badf00du;
  sim::Board board(config);
  board.load(sim::read_elf_file((out / "loader.elf").string()));
  const sim::Result result = board.run();

  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(result.kernel_run, sim::Outcome::halted) << result.fault;
  EXPECT_EQ(result.console,
            "\n\r\n\rQuorvel kernel loader for AR7XXX/AR9XXX\n\r"
            "Written by the quorvel developers; quorvel boots compressed kernels.\n\r"
            "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r"
            "sample kernel: a0=00000000 a1=ffffffff a2=12345678 a3=8badf00d\n\r"
            "sample kernel: crc32 " +
                hex8(sample::crc32(kernel)) + " over 15926501 bytes\n\r");
  EXPECT_EQ(board.read_memory(0x80060000u, static_cast<std::uint32_t>(kernel.size())), kernel);

  // The lines after startup's SYNC: the decoded image's, 497,704 of them.
  std::size_t from = 0;
  for (std::size_t i = 0; i < result.cache_ops.size(); ++i)
    if (result.cache_ops[i].kind == sim::CacheOp::Kind::sync) from = i + 1;
  ASSERT_EQ(result.cache_counts.sync, 1u);
  ASSERT_EQ(result.cache_ops.size() - from, 2u * 497704u);
  EXPECT_EQ(result.cache_ops[from].line, 0x80060000u);
  EXPECT_EQ(result.cache_ops.back().line, 0x80F904E0u);
  EXPECT_EQ(result.cache_ops.back().kind, sim::CacheOp::Kind::i_inv);
}

}  // namespace
