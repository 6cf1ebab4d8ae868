// The layout the link works out around streams of different lengths, and the
// link step's refusals: one table of streams, one of failing links.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "image/compress.h"
#include "image/decode_check.h"
#include "image/limits.h"
#include "image/link.h"
#include "test_input.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

image::LinkInputs inputs() {
  image::LinkInputs in;
  in.target_out = QUORVEL_TARGET_OUT;
  return in;
}

image::LinkedBlock link(const Bytes& stream) {
  std::string error;
  auto b = image::link_block(stream, inputs(), error);
  EXPECT_TRUE(b) << error;
  return b ? *b : image::LinkedBlock{};
}

// Any bytes do for the layout: the loader never runs here.
Bytes bytes_of(std::size_t size) { return image_test::kernel_like(size); }

// The loader around a short stream: what every other link is compared with.
const image::LinkedBlock& reference() {
  static const image::LinkedBlock block = link(bytes_of(100));
  return block;
}

std::uint32_t loader_bytes() { return reference().payload_start - layout::link_address; }

// A stream length that makes payload_end fall on a cache line, 40 lines in.
std::size_t on_a_line() { return 32 * 40 - (reference().payload_start % 32); }

// The longest stream that keeps the copy limit: bss_start lands exactly
// kernel_room above link_address.
std::size_t at_the_copy_limit() { return layout::kernel_room - loader_bytes(); }

Bytes compressed_kernel(std::size_t size) {
  std::vector<std::unique_ptr<image::Encoder>> encoders;
  encoders.push_back(image::make_sdk_encoder());
  std::string error;
  auto s = image::compress_image(image_test::kernel_like(size), std::move(encoders), {}, error);
  EXPECT_TRUE(s) << error;
  return s ? s->stream : Bytes{};
}

struct LayoutCase {
  const char* name;
  std::function<Bytes()> stream;
  std::optional<std::uint32_t> gap;  // bytes between payload_end and bss_start, where the case fixes them
  std::size_t kernel_bytes = 0;      // a compressed kernel_like image of this size: it must decode
  bool at_copy_limit = false;        // bss_start - link_address is the whole room
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LinkLayout : public ::testing::TestWithParam<LayoutCase> {};

// The loader's part of the block keeps its length and its strings, the stream
// follows it unchanged and ends the block, and everything after the stream
// follows the rules of the layout: the next line boundary, eight words, 8 KiB
// of stack, the workspace.
TEST_P(LinkLayout, FollowsTheStreamLength) {
  const LayoutCase& c = GetParam();
  const Bytes stream = c.stream();
  ASSERT_FALSE(stream.empty());
  const image::LinkedBlock b = link(stream);
  ASSERT_FALSE(b.block.empty());

  EXPECT_EQ(b.code_bytes, reference().code_bytes);
  EXPECT_EQ(b.strings_bytes, reference().strings_bytes);
  EXPECT_EQ(b.payload_start, reference().payload_start);
  EXPECT_EQ(b.payload_start, layout::link_address + b.code_bytes + b.strings_bytes);
  EXPECT_TRUE(std::equal(b.block.begin() + b.code_bytes, b.block.begin() + loader_bytes(),
                         reference().block.begin() + b.code_bytes))
      << "the strings changed";
  EXPECT_EQ(b.payload_end, b.payload_start + stream.size());
  ASSERT_EQ(b.block.size(), b.payload_end - layout::link_address);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), b.block.begin() + loader_bytes())) << "stream bytes changed";

  EXPECT_EQ(b.bss_start, (b.payload_end + 31) & ~31u);
  if (c.gap) {
    EXPECT_EQ(b.bss_start - b.payload_end, *c.gap);
  }
  EXPECT_EQ(b.symbols.at("payload_cursor"), b.bss_start);
  EXPECT_EQ(b.symbols.at("decoder_state"), b.bss_start + 8);
  EXPECT_EQ(b.symbols.at("kernel_image_size"), b.bss_start + 24);
  EXPECT_EQ(b.symbols.at("kernel_load_address"), b.bss_start + 28);
  EXPECT_EQ(b.bss_end, b.bss_start + 32);
  EXPECT_EQ(b.stack_top, b.bss_end + 0x2000);
  EXPECT_EQ(b.workspace_start, b.stack_top);

  EXPECT_EQ(image::copy_limit_problem(b), "");
  if (c.at_copy_limit) {
    EXPECT_EQ(b.bss_start - layout::link_address, layout::kernel_room);
  }
  if (c.kernel_bytes != 0) {
    std::string error;
    const Bytes tail(b.block.begin() + loader_bytes(), b.block.end());
    EXPECT_TRUE(image::stream_decodes_to(tail, image_test::kernel_like(c.kernel_bytes), error)) << error;
  }
}

const LayoutCase layout_cases[] = {
    {"ends_on_a_line", [] { return bytes_of(on_a_line()); }, 0},
    {"one_byte_past_a_line", [] { return bytes_of(on_a_line() + 1); }, 31},
    {"31_bytes_past_a_line", [] { return bytes_of(on_a_line() + 31); }, 1},
    {"one_byte_before_a_line", [] { return bytes_of(on_a_line() - 1); }, 1},
    {"a_line_further", [] { return bytes_of(on_a_line() + 32); }, 0},
    {"kernel_of_30000_bytes", [] { return compressed_kernel(30'000); }, std::nullopt, 30'000},
    {"kernel_of_90000_bytes", [] { return compressed_kernel(90'000); }, std::nullopt, 90'000},
    // The copied range may reach the link address itself, not one line further.
    {"at_the_copy_limit", [] { return Bytes(at_the_copy_limit(), 0); }, 0, 0, true},
    {"31_bytes_short_of_the_copy_limit", [] { return Bytes(at_the_copy_limit() - 31, 0); }, 31, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, LinkLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The build's own check of the copy limit, for a block one line past it.
TEST(CopyLimit, TheBuildRefusesABlockPastIt) {
  image::LinkedBlock over;
  over.bss_start = layout::link_address + layout::kernel_room + 32;
  EXPECT_NE(image::copy_limit_problem(over).find("too large"), std::string::npos);
}

struct LinkStepCase {
  const char* name;
  std::function<image::LinkInputs(const fs::path& scratch)> inputs;
  std::function<Bytes()> stream;
  std::string error;  // empty: the link succeeds
  bool exact = true;  // the whole message, else its start
};

void PrintTo(const LinkStepCase& c, std::ostream* os) { *os << c.name; }

class LinkStep : public ::testing::TestWithParam<LinkStepCase> {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("quorvel-link-step-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "empty-out");
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir) saved_tmpdir_ = tmpdir;
    ::setenv("TMPDIR", scratch_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(scratch_);
  }
  fs::path scratch_;
  std::optional<std::string> saved_tmpdir_;
};

image::LinkInputs with_linker(const char* cross_ld) {
  image::LinkInputs in = inputs();
  in.cross_ld = cross_ld;
  return in;
}

// One line of explanation, the linker's own first line when it fails, and no
// file left behind either way.
TEST_P(LinkStep, ExplainsAFailureInOneLineAndLeavesNoFiles) {
  const LinkStepCase& c = GetParam();
  std::string error;
  const auto linked = image::link_block(c.stream(), c.inputs(scratch_), error);
  if (c.error.empty()) {
    EXPECT_TRUE(linked) << error;
  } else {
    EXPECT_FALSE(linked);
    if (c.exact)
      EXPECT_EQ(error, c.error);
    else
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch_))
    if (entry.path().filename() != "empty-out") left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

const LinkStepCase link_step_cases[] = {
    {"good_link", [](const fs::path&) { return inputs(); }, [] { return bytes_of(100); }, ""},
    {"no_cross_linker_on_path", [](const fs::path&) { return with_linker("quorvel-no-such-ld"); },
     [] { return bytes_of(100); }, "cross linker not found: quorvel-no-such-ld"},
    {"no_cross_linker_at_its_path", [](const fs::path&) { return with_linker("/nonexistent/mips-linux-gnu-ld"); },
     [] { return bytes_of(100); }, "cross linker not found: /nonexistent/mips-linux-gnu-ld"},
    {"no_loader_build",
     [](const fs::path& scratch) {
       image::LinkInputs in = inputs();
       in.target_out = scratch / "empty-out";
       return in;
     },
     [] { return bytes_of(100); }, "missing loader build output", false},
    {"linker_that_fails", [](const fs::path&) { return with_linker("false"); }, [] { return bytes_of(100); },
     "cross linker failed"},
    // One byte over the copy limit: the linker script's own check speaks.
    {"one_byte_over_the_copy_limit", [](const fs::path&) { return inputs(); },
     [] { return Bytes(at_the_copy_limit() + 1, 0); }, "cross linker failed: ", false},
};

INSTANTIATE_TEST_SUITE_P(Links, LinkStep, ::testing::ValuesIn(link_step_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
