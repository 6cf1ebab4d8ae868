// quorvel-image KERNEL -o DIR: builds the boot image for a kernel image.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "boot/layout.h"
#include "image/compress.h"
#include "image/elf_writer.h"
#include "image/kernel_file.h"
#include "image/limits.h"
#include "image/link.h"
#include "image/output_files.h"
#include "tools/common/cleanup.h"
#include "tools/common/program_lookup.h"

namespace {

namespace fs = std::filesystem;

// The default prefix comes in as the macro and not as default_cross_compile, because only string
// literals are joined at compile time.
constexpr const char* usage_text =
    "usage: quorvel-image KERNEL -o DIR [OPTION]...\n"
    "\n"
    "Compresses the flat kernel image KERNEL (1 to 24772608 bytes, linked to run\n"
    "at 0x80060000, as objcopy -O binary makes it) into an LZMA payload stream,\n"
    "links the loader around it and writes DIR/loader.bin (the raw block) and\n"
    "DIR/loader.elf (the boot image). DIR is created if it does not exist.\n"
    "\n"
    "The two outputs are replaced as a pair: a failed or interrupted run leaves\n"
    "both as they were, and of runs into one DIR at the same time the last one's\n"
    "pair stays.\n"
    "\n"
    "  -o, --output=DIR         output directory\n"
    "      --cross-compile=PFX  prefix of the cross tools (PFXld links the loader);\n"
    "                           default: $CROSS_COMPILE, else " QUORVEL_CROSS_COMPILE "\n"
    "  -h, --help               this text\n"
    "      --version            the version\n"
    "\n"
    "Needs 7-Zip's 7zz on PATH: its LZMA encoder runs with several match finders\n"
    "side by side, and the smallest stream that decodes back to KERNEL is kept.\n"
    "The loader's archive and linker script are taken from ../share/quorvel\n"
    "beside this program (or ../target-out in the build tree).\n"
    "\n"
    "Exit status: 0 done, 1 error (one line on stderr).\n";

// Hands back exit status 1, so that a caller can report and leave with one return statement.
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
    // Whole percent, rounded down: 5000000 of 24772608 bytes gives 500000000 / 24772608 = 20. The
    // zero check above keeps the division defined.
    const int percent = static_cast<int>(done * 100 / total);
    // The encoder may report far more often than the number changes; equal values are not drawn
    // again.
    if (percent == last_) return;
    last_ = percent;
    std::printf("\rcompressing kernel: %3d %%", percent);
    std::fflush(stdout);
  }
  void finish() {
    // The longest text, "compressing kernel: 100 %", takes 25 columns, so 26 blanks cover it.
    // last_ is still -1 when nothing was drawn, and then nothing is erased.
    if (on_ && last_ >= 0) std::printf("\r%*s\r", 26, "");
  }

 private:
  bool on_;
  int last_ = -1;
};

std::string percent(std::uint64_t part, std::uint64_t whole) {
  char b[32];
  // percent(1, 4) gives "25.00 %"; a zero `whole` gives "0.00 %" instead of a division by zero.
  std::snprintf(b, sizeof b, "%.2f %%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return b;
}

struct Options {
  std::string kernel, out_dir, cross_compile;
};

// Returns an exit status when the run ends here (help, version, usage error).
std::optional<int> parse(int argc, char** argv, Options& o) {
  // Values from 256 up cannot collide with the option letters, which come back through the same
  // return value.
  enum { opt_version = 256, opt_cross_compile };
  static const option long_options[] = {{"output", required_argument, nullptr, 'o'},
                                        {"cross-compile", required_argument, nullptr, opt_cross_compile},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, opt_version},
                                        {nullptr, 0, nullptr, 0}};
  // Turns off getopt_long's own messages, so that an error stays one line on stderr.
  opterr = 0;
  int c;
  // getopt_long permutes: KERNEL may stand before or after the options, and
  // "--" ends them.
  while ((c = getopt_long(argc, argv, ":o:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 'o': o.out_dir = optarg; break;
      case opt_cross_compile: o.cross_compile = optarg; break;
      case 'h': std::fputs(usage_text, stdout); return 0;
      case opt_version: std::printf("quorvel-image %s\n", QUORVEL_VERSION); return 0;
      // The leading ':' in the short option string makes a missing value return ':' and not '?'.
      // optind has already moved past the option, so argv[optind - 1] is the one to name.
      case ':': return usage_error(std::string(argv[optind - 1]) + " needs a value");
      default:
        // optopt holds the letter of an unknown short option. It is 0 for an unknown long one,
        // which is then quoted from argv as typed.
        return usage_error("unknown option '" +
                           (optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1])) +
                           "'");
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (!o.kernel.empty()) return usage_error("more than one kernel image given");
    o.kernel = argv[i];
  }
  if (o.kernel.empty()) return usage_error("no kernel image given");
  if (o.out_dir.empty()) return usage_error("no output directory given (-o DIR)");
  // The option wins over the environment, and the environment over the built-in prefix. An empty
  // CROSS_COMPILE counts as unset.
  if (o.cross_compile.empty()) {
    const char* env = std::getenv("CROSS_COMPILE");
    o.cross_compile = env && *env ? env : image::default_cross_compile;
  }
  return std::nullopt;
}

}  // namespace

// Runs the cheap checks first (tools, kernel, output directory), then compresses, links and
// writes. Each step returns through fail() on error; once `outputs` exists, its destructor then
// removes the temporaries and any directory made for them.
int main(int argc, char** argv) {
  host::cleanup::install();
  Options options;
  if (const auto done = parse(argc, argv, options)) return *done;

  std::string error;
  std::error_code ec;
  // The link names the running binary whatever argv[0] or the working directory is. If it cannot
  // be read, the path passed on is empty.
  const auto inputs = image::find_link_inputs(fs::read_symlink("/proc/self/exe", ec), options.cross_compile, error);
  if (!inputs) return fail(error);
  if (!host::find_program(inputs->cross_ld)) return fail("cross linker '" + inputs->cross_ld + "' not found");
  if (!host::find_program("7zz")) return fail("7zz not found on PATH: quorvel-image needs 7-Zip (Debian package 7zip)");

  const auto kernel = image::read_kernel(options.kernel, error);
  if (!kernel) return fail(error);
  if (const auto warning = image::kernel_format_warning(*kernel); !warning.empty())
    std::fprintf(stderr, "quorvel-image: warning: '%s': %s\n", options.kernel.c_str(), warning.c_str());

  // Before the long work: DIR exists and takes files.
  auto outputs = image::prepare_outputs(options.out_dir, {"loader.bin", "loader.elf"}, error);
  if (!outputs) return fail(error);
  // Known before compression, so that the first limit check below needs no link around the real
  // stream.
  const auto loader = image::loader_bytes(*inputs, error);
  if (!loader) return fail(error);

  TerminalProgress progress(::isatty(STDOUT_FILENO) == 1);
  auto stream = image::compress_image(*kernel, image::tool_encoders(),
                                      [&](std::uint64_t d, std::uint64_t t) { progress(d, t); }, error);
  // Comes before the result is looked at, so that an error message does not land behind a
  // half-drawn progress line.
  progress.finish();
  if (!stream) return fail(error);
  // The first check works from the three sizes alone and spares a link that could not be used; the
  // second, after link_block(), works from the linked layout.
  if (auto problem = image::copy_limit_problem(kernel->size(), *loader, stream->stream.size()); !problem.empty())
    return fail(problem);

  const auto linked = image::link_block(stream->stream, *inputs, error);
  if (!linked) return fail(error);
  if (auto problem = image::copy_limit_problem(*linked); !problem.empty()) return fail(problem);

  const auto elf = image::write_elf(linked->block);
  // The contents must stand in the order of the names given to prepare_outputs(): the raw block
  // for loader.bin, then the ELF image for loader.elf.
  if (!outputs->commit({linked->block, elf}, error)) return fail(error);

  std::printf("kernel %zu bytes, stream %zu bytes (%s, %s), block %zu bytes (loader code %u, strings %u)\n",
              kernel->size(), stream->stream.size(), percent(stream->stream.size(), kernel->size()).c_str(),
              stream->encoder.c_str(), linked->block.size(), linked->code_bytes, linked->strings_bytes);
  return 0;
}
