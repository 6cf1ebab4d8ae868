// The sample kernel on the emulated board, entered directly as a raw image at
// the kernel load address: it reports the registers it got and a CRC-32 of
// its image that matches the host's, waiting on THRE around every store.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sample/crc32.h"
#include "sample/image.h"
#include "sim/board.h"
#include "tests/reference/image_bytes.h"

namespace {

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

struct Boot {
  const char* name;
  const char* path;
  std::uint32_t uart_busy_reads;
};

void PrintTo(const Boot& boot, std::ostream* os) { *os << boot.name; }

class SampleKernelBoot : public ::testing::TestWithParam<Boot> {};

TEST_P(SampleKernelBoot, PrintsItsArgumentsAndTheCrcOfItsImage) {
  const std::vector<std::uint8_t> image = reference::read_file(GetParam().path);
  ASSERT_GT(image.size(), sample::entry_offset) << GetParam().path;

  sim::Config config;
  config.run_kernel = true;
  config.uart_busy_reads = GetParam().uart_busy_reads;
  const std::uint32_t args[4] = {0x00000000u, 0xfffffffeu, 0x81234567u, 0x0000a5a5u};
  for (int i = 0; i < 4; ++i) config.firmware.gpr[4 + i] = args[i];

  const sim::Result result = sim::boot(sim::raw_image(image, sample::load_address), config);

  ASSERT_EQ(result.outcome, sim::Outcome::halted) << result.fault;
  const std::string expected = "sample kernel: a0=" + hex8(args[0]) + " a1=" + hex8(args[1]) +
                               " a2=" + hex8(args[2]) + " a3=" + hex8(args[3]) + "\n\r" +
                               "sample kernel: crc32 " + hex8(sample::crc32(image)) + " over " +
                               std::to_string(image.size()) + " bytes\n\r";
  EXPECT_EQ(result.console, expected);

  // Every store to THR has a read of LSR showing THRE right before and after it.
  using Kind = sim::UartAccess::Kind;
  const auto& uart = result.uart;
  for (std::size_t i = 0; i < uart.size(); ++i) {
    if (uart[i].kind != Kind::write) continue;
    ASSERT_EQ(uart[i].offset, sim::uart_thr);
    for (std::size_t j : {i - 1, i + 1}) {
      ASSERT_LT(j, uart.size()) << "store " << i << " not surrounded by LSR reads";
      EXPECT_EQ(uart[j].kind, Kind::read) << "access " << j;
      EXPECT_EQ(uart[j].offset, sim::uart_lsr) << "access " << j;
      EXPECT_NE(uart[j].value & sim::uart_lsr_thre, 0u) << "access " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, SampleKernelBoot,
    ::testing::Values(Boot{"sample", QUORVEL_SAMPLE_KERNEL, 0},
                      Boot{"sample_on_a_busy_uart", QUORVEL_SAMPLE_KERNEL, 40},
                      // Not a multiple of four bytes: the CRC's tail loop runs.
                      Boot{"reference", QUORVEL_REFERENCE_KERNEL, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
