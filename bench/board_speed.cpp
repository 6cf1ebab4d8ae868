// Wall time of one boot-like run on the emulated board with every model on
// against the same run on the bare CPU: the program writes 16 MiB of code,
// maintains the caches over it and executes it.
#include <chrono>
#include <cstdio>

#include "sim/board.h"

namespace {

constexpr std::uint32_t program_address = 0x81800000u;
constexpr std::uint32_t written_end = 0x81060000u;  // 16 MiB from the kernel load address

struct Timed {
  double seconds;
  sim::Result result;
};

Timed timed_run(const sim::Image& image, const sim::Config& config) {
  const auto start = std::chrono::steady_clock::now();
  sim::Result result = sim::boot(image, config);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), std::move(result)};
}

}  // namespace

int main() {
  const sim::Image image = sim::read_raw_file(QUORVEL_BOARD_SPEED_PROGRAM, program_address);

  sim::Config on;
  on.run_kernel = true;
  on.stack_watch = sim::StackWatch{0x81ccc420u, 0x81cce420u};
  sim::Config off;
  off.models = false;
  off.until = written_end - 8;  // the halt loop

  const Timed with = timed_run(image, on);
  const Timed without = timed_run(image, off);
  if (with.result.outcome != sim::Outcome::kernel_entered || with.result.kernel_run != sim::Outcome::halted) {
    std::fprintf(stderr, "board_speed: the run with models did not finish: %s\n", with.result.fault.c_str());
    return 1;
  }
  std::printf("%-12s %12s %14s %10s\n", "models", "seconds", "instructions", "ratio");
  std::printf("%-12s %12.3f %14llu %10.2f\n", "all on", with.seconds,
              static_cast<unsigned long long>(with.result.instructions), with.seconds / without.seconds);
  std::printf("%-12s %12.3f %14s %10.2f\n", "off", without.seconds, "-", 1.0);
  std::printf("cache ops: %llu d_wbinv, %llu i_inv, %llu sync\n",
              static_cast<unsigned long long>(with.result.cache_counts.d_wbinv),
              static_cast<unsigned long long>(with.result.cache_counts.i_inv),
              static_cast<unsigned long long>(with.result.cache_counts.sync));
  return 0;
}
