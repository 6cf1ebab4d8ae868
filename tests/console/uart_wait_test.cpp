// uart_put_char against a line status played from a script: the holding
// register can show busy after the store as well as before it, and every
// other line-status bit can be set or clear, so the waits are seen to loop on
// THRE (0x20) alone, transmitter-empty (0x40) included among the ignored bits.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/platform.h"

namespace {

// 'r' for a line-status read (with the word returned), 'w' for a store.
using Access = std::pair<char, std::uint32_t>;

std::vector<std::uint32_t> script;
std::size_t reads = 0;
std::vector<Access> accesses;

void play(std::vector<std::uint32_t> statuses) {
  script = std::move(statuses);
  reads = 0;
  accesses.clear();
}

}  // namespace

namespace platform {

std::uint32_t uart_line_status() {
  // Past the script's end every bit reads set, so that a wait on the wrong
  // bits still ends and the test fails instead of hanging.
  const std::uint32_t status = reads < script.size() ? script[reads] : 0xFFu;
  ++reads;
  accesses.push_back({'r', status});
  return status;
}

void uart_transmit(std::uint32_t word) { accesses.push_back({'w', word}); }

}  // namespace platform

namespace {

struct WaitCase {
  const char* name;
  std::vector<std::uint32_t> statuses;
  std::vector<Access> expected;
};

TEST(UartPutCharWaits, LoopOnThreAloneBeforeAndAfterTheStore) {
  const WaitCase cases[] = {
      {"busy on both sides",
       {0x00, 0xDF, 0x20, 0x40, 0x9F, 0x20},
       {{'r', 0x00}, {'r', 0xDF}, {'r', 0x20}, {'w', 'k'}, {'r', 0x40}, {'r', 0x9F}, {'r', 0x20}}},
      {"every bit set", {0xFF, 0xFF}, {{'r', 0xFF}, {'w', 'k'}, {'r', 0xFF}}},
  };
  for (const WaitCase& c : cases) {
    play(c.statuses);
    uart_put_char('k');
    EXPECT_EQ(accesses, c.expected) << c.name;
  }
}

}  // namespace
