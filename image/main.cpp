// quorvel-image KERNEL -o DIR: builds the boot image for a kernel image.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "boot/layout.h"
#include "image/compress.h"
#include "image/elf_writer.h"
#include "image/kernel_file.h"
#include "image/limits.h"
#include "image/link.h"
#include "image/output_files.h"
#include "tools/common/program_lookup.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* usage_text =
    "usage: quorvel-image KERNEL -o DIR [--encoder best|sdk|7zz]\n"
    "\n"
    "Compresses the kernel image KERNEL (1 to 24772608 bytes, linked to run at\n"
    "0x80060000) into an LZMA payload stream, links the loader around it and\n"
    "writes DIR/loader.bin (the raw block) and DIR/loader.elf (the boot image).\n"
    "DIR is created if it does not exist. Each output is written under a\n"
    "temporary name and renamed into place, so a failed run leaves DIR as it was.\n"
    "\n"
    "  -o DIR            output directory\n"
    "  --encoder best    every available encoder, keep the smallest stream (default):\n"
    "                    the LZMA SDK's, and 7-Zip's when 7zz is on PATH\n"
    "  --encoder sdk     the LZMA SDK's encoder only\n"
    "  --encoder 7zz     7-Zip's encoder only (needs 7zz on PATH)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status: 0 done, 1 error (one line on stderr).\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "quorvel-image: error: %s\n", message.c_str());
  return 1;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quorvel-image: error: %s (try --help)\n", message.c_str());
  return 1;
}

// Percent of the input consumed, redrawn in place on a terminal.
class TerminalProgress {
 public:
  explicit TerminalProgress(bool on) : on_(on) {}
  void operator()(std::uint64_t done, std::uint64_t total) {
    if (!on_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == last_) return;
    last_ = percent;
    std::printf("\rcompressing kernel: %3d %%", percent);
    std::fflush(stdout);
  }
  void finish() {
    if (on_ && last_ >= 0) std::printf("\r%*s\r", 26, "");
  }

 private:
  bool on_;
  int last_ = -1;
};

std::vector<std::unique_ptr<image::Encoder>> choose_encoders(std::string_view choice) {
  std::vector<std::unique_ptr<image::Encoder>> encoders;
  if (choice != "7zz") {
    // fb 273 wins on most kernel-like inputs, fb 128 on some: try both.
    encoders.push_back(image::make_sdk_encoder());
    if (choice == "best") encoders.push_back(image::make_sdk_encoder({.fb = 128}));
  }
  if (choice == "7zz" || (choice == "best" && host::find_program("7zz")))
    encoders.push_back(image::make_7z_encoder("7zz"));
  return encoders;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f %%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernel_path, out_dir, encoder_choice = "best";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("quorvel-image %s\n", QUORVEL_VERSION);
      return 0;
    }
    if (a == "-o" || a == "--encoder") {
      if (i + 1 >= argc) return usage_error(std::string(a) + " needs a value");
      (a == "-o" ? out_dir : encoder_choice) = argv[++i];
    } else if (a.starts_with("-") && a != "-") {
      return usage_error("unknown option '" + std::string(a) + "'");
    } else if (kernel_path.empty()) {
      kernel_path = a;
    } else {
      return usage_error("more than one kernel image given");
    }
  }
  if (kernel_path.empty()) return usage_error("no kernel image given");
  if (out_dir.empty()) return usage_error("no output directory given (-o DIR)");
  if (encoder_choice != "best" && encoder_choice != "sdk" && encoder_choice != "7zz")
    return usage_error("unknown encoder '" + encoder_choice + "'");

  std::string error;
  const auto kernel = image::read_kernel(kernel_path, error);
  if (!kernel) return fail(error);
  if (auto problem = image::output_dir_problem(out_dir); !problem.empty()) return fail(problem);

  std::error_code ec;
  const auto inputs = image::default_link_inputs(fs::read_symlink("/proc/self/exe", ec));
  if (!host::find_program(inputs.cross_ld)) return fail("cross linker '" + inputs.cross_ld + "' not found");
  if (encoder_choice == "7zz" && !host::find_program("7zz")) return fail("7zz not found on PATH");

  TerminalProgress progress(::isatty(STDOUT_FILENO) == 1);
  auto stream = image::compress_image(*kernel, choose_encoders(encoder_choice),
                                      [&](std::uint64_t d, std::uint64_t t) { progress(d, t); }, error);
  progress.finish();
  if (!stream) return fail(error);

  const auto linked = image::link_block(stream->stream, inputs, error);
  if (!linked) return fail(error);
  if (auto problem = image::copy_limit_problem(*linked); !problem.empty()) return fail(problem);

  const auto elf = image::write_elf(linked->block);
  if (!image::write_outputs(out_dir, {{"loader.bin", &linked->block}, {"loader.elf", &elf}}, error))
    return fail(error);

  std::printf("kernel %zu bytes, stream %zu bytes (%s, %s), block %zu bytes (loader code %u, strings %u)\n",
              kernel->size(), stream->stream.size(), percent(stream->stream.size(), kernel->size()).c_str(),
              stream->encoder.c_str(), linked->block.size(), linked->code_bytes, linked->strings_bytes);
  return 0;
}
