// uart_put_char and console_write against the recording UART double.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/platform.h"

namespace {

using platform::host::UartAccess;
using Kind = UartAccess::Kind;

constexpr std::uint32_t idle_status = 0x60;  // THRE and transmitter empty, as the double reports
constexpr std::uint32_t busy_status = 0x40;  // transmitter empty only: THRE clear

// Every character must be a status read showing THRE, the store, and another
// such read: nothing else, in that order.
std::vector<UartAccess> polled_writes(const std::vector<std::uint32_t>& words) {
  std::vector<UartAccess> log;
  for (std::uint32_t w : words) {
    log.push_back({Kind::read_line_status, idle_status});
    log.push_back({Kind::write_transmit, w});
    log.push_back({Kind::read_line_status, idle_status});
  }
  return log;
}

struct PutCharCase {
  std::int32_t character;
  std::uint32_t stored;
};

TEST(UartPutChar, StoresTheWordAsPassedBetweenTwoStatusReads) {
  const PutCharCase cases[] = {
      {0x41, 0x41},
      {0x7F, 0x7F},
      {0x0D, 0x0D},
      {static_cast<std::int32_t>(0xFFFFFF8A), 0xFFFFFF8A},
      {0x141, 0x141},  // bits above 7 are the device's to ignore, not ours to clear
  };
  for (const PutCharCase& c : cases) {
    platform::host::reset();
    uart_put_char(c.character);
    EXPECT_EQ(platform::host::uart_log(), polled_writes({c.stored})) << "character " << c.character;
  }
}

TEST(UartPutChar, WaitsWhileTheHoldingRegisterIsBusy) {
  platform::host::reset(3);
  uart_put_char('q');
  const std::vector<UartAccess> expected = {
      {Kind::read_line_status, busy_status}, {Kind::read_line_status, busy_status},
      {Kind::read_line_status, busy_status}, {Kind::read_line_status, idle_status},
      {Kind::write_transmit, 'q'},           {Kind::read_line_status, idle_status},
  };
  EXPECT_EQ(platform::host::uart_log(), expected);
}

// A page that faults on any access: proof that a buffer is never read.
class UnreadableBuffer {
 public:
  UnreadableBuffer() {
    page_ = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~UnreadableBuffer() { munmap(page_, static_cast<std::size_t>(sysconf(_SC_PAGESIZE))); }
  const char* get() const { return static_cast<const char*>(page_); }
  bool ok() const { return page_ != MAP_FAILED; }

 private:
  void* page_;
};

TEST(ConsoleWrite, NonPositiveLengthsNeitherReadTheBufferNorTouchTheUart) {
  UnreadableBuffer unreadable;
  ASSERT_TRUE(unreadable.ok());
  for (std::int32_t length : {0, -1, INT32_MIN}) {
    platform::host::reset();
    console_write(0, unreadable.get(), length);
    EXPECT_TRUE(platform::host::uart_log().empty()) << "length " << length;
  }
}

TEST(ConsoleWrite, OneByteNulSendsNothing) {
  platform::host::reset();
  console_write(0, "", 1);
  EXPECT_TRUE(platform::host::uart_log().empty());
}

struct WriteCase {
  std::string buffer;
  std::vector<std::uint32_t> words;
};

TEST(ConsoleWrite, SendsEveryByteSignExtendedWithCrAfterEachLf) {
  const WriteCase cases[] = {
      {"A", {0x41}},
      {"\n", {0x0A, 0x0D}},
      {"\r\n", {0x0D, 0x0A, 0x0D}},
      {"a\n\nb", {'a', 0x0A, 0x0D, 0x0A, 0x0D, 'b'}},
      {"\r", {0x0D}},
      {std::string("\0\0", 2), {0, 0}},
      {std::string("x\0", 2), {'x', 0}},
      {std::string("\0y", 2), {0, 'y'}},
      // 0x8A shares its low bits with LF but is not one.
      {"\x8A\x7F\xFF", {0xFFFFFF8A, 0x7F, 0xFFFFFFFF}},
  };
  for (const WriteCase& c : cases) {
    platform::host::reset();
    console_write(0, c.buffer.data(), static_cast<std::int32_t>(c.buffer.size()));
    EXPECT_EQ(platform::host::uart_log(), polled_writes(c.words)) << "buffer of " << c.buffer.size();
  }
}

TEST(ConsoleWrite, ReadsExactlyTheCountedBytes) {
  // Longer than asked for and with no NUL: only the first three go out.
  const char buffer[] = {'a', 'b', 'c', 'd', 'e'};
  platform::host::reset();
  console_write(12345, buffer, 3);
  EXPECT_EQ(platform::host::uart_bytes(), "abc");
}

}  // namespace
