// Finding the raw LZMA data inside archives that 7zz itself writes, and
// refusing every archive shape the build does not ask for.
#include "image/sevenzip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"
#include "test_input.h"

extern "C" {
#include "LzmaDec.h"
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs 7zz over files in a scratch directory and checks what find_lzma_stream makes of the
// archives. SetUp writes the two input files, archive() turns chosen options into an archive and
// returns its bytes. One test decodes the stream that was found with the SDK and expects the input
// back; the other passes in archives of other shapes or with damage and expects a refusal that
// names the reason.
class SevenZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = image_test::kernel_like(20'000);
    ASSERT_TRUE(host::write_file(dir_ / "kernel", input_));
    const std::string second = "another file";
    ASSERT_TRUE(host::write_file(dir_ / "second", Bytes(second.begin(), second.end())));
  }
  // An archive of `files` written by 7zz with these method options.
  Bytes archive(const std::string& options, const std::string& files = "kernel") {
    // The counter gives each archive a fresh name. 7zz's `a` command adds to an archive that
    // already exists, so a reused name would mix the cases of one test.
    static int n = 0;
    const fs::path out = dir_ / ("a" + std::to_string(++n) + ".7z");
    std::vector<std::string> command{QUORVEL_7ZZ, "a", "-t7z"};
    // Both strings are split at white space, so options and file names may each hold several
    // arguments; a path with a space in it would fall apart here.
    for (const std::string& words : {options, out.string() + " " + files}) {
      std::istringstream in(words);
      for (std::string w; in >> w;) command.push_back(w);
    }
    // Running inside the scratch directory lets `files` be bare names.
    const auto r = host::run_process(command, host::RunOptions().in(dir_.path()));
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.exit_status, 0) << options << ": " << r.failure() << "\n" << r.out << r.err;
    return host::file_bytes(out);
  }
  host::ScratchDirectory dir_{"quorvel-7zt"};
  Bytes input_;
};

constexpr const char* payload_method = "-m0=LZMA:d=23:lc=1:lp=2:pb=2 -mx=9 -mhc=off";

TEST_F(SevenZipArchive, FindsThePackedStreamAndItDecodes) {
  const Bytes a = archive(payload_method);
  std::string error;
  const auto s = image::sevenzip::find_lzma_stream(a, error);
  ASSERT_TRUE(s) << error;
  // A 7z file opens with a 32-byte signature header, and the packed data of the first folder
  // follows directly.
  EXPECT_EQ(s->offset, 32u);
  EXPECT_EQ(s->unpacked_size, input_.size());
  ASSERT_EQ(s->properties.size(), 5u);
  // The properties byte is (pb * 5 + lp) * 9 + lc: (2 * 5 + 2) * 9 + 1 = 109 = 0x6D.
  EXPECT_EQ(s->properties[0], 0x6D);
  // 7zz shrinks the dictionary to the input; distances stay within 8 MiB.
  const std::uint32_t dict = s->properties[1] | s->properties[2] << 8 | s->properties[3] << 16 |
                             std::uint32_t(s->properties[4]) << 24;
  EXPECT_GE(dict, input_.size());
  EXPECT_LE(dict, 0x800000u);

  // The cut-out bytes are exactly the raw data: they decode to the input and
  // are used up to the last one.
  ISzAlloc alloc{[](void*, size_t n) { return ::operator new(n); }, [](void*, void* p) { ::operator delete(p); }};
  Bytes out(input_.size());
  // in_len goes in as the bytes available and comes back as the bytes consumed, which the last
  // check compares.
  SizeT out_len = out.size(), in_len = s->size;
  ELzmaStatus status;
  ASSERT_EQ(LzmaDecode(out.data(), &out_len, a.data() + s->offset, &in_len, s->properties.data(), 5,
                       LZMA_FINISH_END, &status, &alloc),
            SZ_OK);
  EXPECT_EQ(out, input_);
  EXPECT_EQ(in_len, s->size);
}

TEST_F(SevenZipArchive, RefusesArchivesOfAnotherShape) {
  const Bytes good = archive(payload_method);
  Bytes bad_signature = good;
  bad_signature[2] ^= 1;
  Bytes header_outside = good;
  header_outside[12] = 0xF0;  // next-header offset far past the end
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  // `error` is a fragment of the expected message. Cutting five bytes hits the header because 7z
  // keeps it at the end of the file, and 20 bytes cannot hold even the signature header.
  const Case cases[] = {
      {"compressed header", archive("-m0=LZMA -mhc=on", "kernel second"), "compressed"},
      {"LZMA2 coder", archive("-m0=LZMA2 -mhc=off"), "not LZMA"},
      {"filter before LZMA", archive("-m0=BCJ -m1=LZMA -mhc=off"), "exactly one coder"},
      {"two folders", archive("-m0=LZMA -mhc=off -ms=off", "kernel second"), "exactly one"},
      {"bad signature", bad_signature, "not a 7z archive"},
      {"header outside the file", header_outside, "outside the file"},
      {"cut inside the header", Bytes(good.begin(), good.end() - 5), "outside the file"},
      {"too short", Bytes(good.begin(), good.begin() + 20), "not a 7z archive"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(image::sevenzip::find_lzma_stream(c.bytes, error)) << c.what;
    // Checking the reason too keeps a case from passing because it was refused for something else.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
