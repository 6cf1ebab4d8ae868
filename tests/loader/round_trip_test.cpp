// Reference data that none of us wrote: real big-endian MIPS binaries from the
// cross toolchain, compressed by the SDK's own lzma_alone with this block's
// settings, read and decoded by the loader's code byte for byte, and by the
// plain model of the rules that the other tests hold the decoder against.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "loader/decode_payload_at.h"
#include "loader/payload.h"
#include "loader/state.h"
#include "tests/fixtures/lzma_writer.h"
#include "tests/model/lzma_model.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr const char* toolchain_libs = "/usr/mips-linux-gnu/lib";
constexpr std::size_t corpus_bytes = 4u << 20;

// Shared objects in name order, big-endian ELF files only, cut at corpus_bytes.
Bytes mips_corpus() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(toolchain_libs))
    if (e.is_regular_file() && !e.is_symlink() && e.path().filename().string().find(".so") != std::string::npos)
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  Bytes corpus;
  for (const fs::path& p : files) {
    const Bytes b = host::file_bytes(p);
    const bool big_endian_elf = b.size() > 6 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F' && b[5] == 2;
    if (big_endian_elf) corpus.insert(corpus.end(), b.begin(), b.end());
    if (corpus.size() >= corpus_bytes) break;
  }
  if (corpus.size() > corpus_bytes) corpus.resize(corpus_bytes);
  return corpus;
}

TEST(RoundTrip, LzmaAloneStreamOfMipsBinariesDecodesByteForByte) {
  ASSERT_TRUE(fs::is_directory(toolchain_libs)) << "the MIPS cross libraries are not installed";
  const Bytes corpus = mips_corpus();
  ASSERT_EQ(corpus.size(), corpus_bytes);

  const host::ScratchDirectory dir("quorvel-round-trip");
  const auto in = dir / "mips-corpus.bin", out = dir / "mips-corpus.bin.lzma";
  ASSERT_TRUE(host::write_file(in, corpus));
  const auto run = host::run_process({QUORVEL_LZMA_ALONE, "e", in.string(), out.string(), "-lc1", "-lp2", "-pb2", "-d23"});
  ASSERT_TRUE(run.succeeded()) << "lzma_alone " << run.failure() << ": " << run.err;
  const Bytes file = host::file_bytes(out);
  ASSERT_GT(file.size(), 13u);

  auto stream = std::make_unique<std::uint8_t[]>(file.size());
  std::copy(file.begin(), file.end(), stream.get());
  payload_cursor = {static_cast<std::uint32_t>(file.size()), stream.get()};
  ASSERT_TRUE(read_payload_header());
  EXPECT_EQ(decoder_state.lc, 1u);
  EXPECT_EQ(decoder_state.lp, 2u);
  EXPECT_EQ(decoder_state.pb, 2u);
  ASSERT_EQ(kernel_image_size, corpus.size());

  auto output = std::make_unique<std::uint8_t[]>(corpus.size());
  auto workspace = std::make_unique<std::uint32_t[]>(loader::probability_cells(1, 2));
  ASSERT_EQ(loader::decode_payload_at(output.get(), workspace.get()), loader::Verdict::ok);
  EXPECT_TRUE(std::equal(corpus.begin(), corpus.end(), output.get()));

  // The encoder's flush leaves at most the one byte that the final test asks
  // to be present.
  std::fill_n(output.get(), corpus.size(), 0);
  const model::Result m = model::decode(payload_cursor.next, payload_cursor.count, output.get(), kernel_image_size,
                                        loader::OutputLimit::image_size, 1, 2, 2);
  EXPECT_EQ(m.verdict, loader::Verdict::ok) << model::to_string(m.cause);
  EXPECT_LE(payload_cursor.count - m.consumed, 1u);
  EXPECT_TRUE(std::equal(corpus.begin(), corpus.end(), output.get()));
}

}  // namespace
