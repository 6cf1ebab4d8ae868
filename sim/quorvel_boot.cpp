// quorvel-boot: boots a boot image on the emulated board and reports what the
// loader did. Console bytes go to stdout as they are sent, the outcome to stderr.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "sim/board.h"
#include "sim/report.h"

namespace {

constexpr int exit_kernel_entered = 0;
constexpr int exit_usage = 1;
constexpr int exit_halted = 3;
constexpr int exit_fault = 4;

const char* const usage_text =
    "usage: quorvel-boot IMAGE [--raw [--load-address ADDR]] [--a0..--a3 VALUE] [--run-kernel]\n"
    "                    [--report FILE] [--max-instructions N] [--stack-watch BSS_END,STACK_TOP]\n"
    "                    [--uart-busy N] [--ram-mib N]\n"
    "\n"
    "Boots IMAGE on the emulated board: the boot firmware loads the ELF's PT_LOAD\n"
    "segment (or, with --raw, the file as one block at 0x80060000 or ADDR), sets\n"
    "a0..a3 (and every other register to a distinct value) and jumps to the entry.\n"
    "The run stops when the kernel is entered (0x80060000 reached from code at or\n"
    "above 0x81800000), when the code halts (a branch to itself) or on a fault.\n"
    "\n"
    "  --raw                 IMAGE is a raw block, not an ELF file\n"
    "  --load-address ADDR   where a raw block is loaded and entered (default 0x80060000)\n"
    "  --a0 .. --a3 VALUE    the boot arguments\n"
    "  --run-kernel          after kernel entry run on until the kernel halts or faults;\n"
    "                        its output joins the console, the registers stay those at entry\n"
    "  --report FILE         write a JSON report (outcome, fault, console, registers at\n"
    "                        kernel entry, cp0_writes, cache_ops, instructions, stack_low_water)\n"
    "  --max-instructions N  instruction budget (default 4000000000); exceeding it is a fault\n"
    "  --stack-watch L,H     track the lowest address written in [L, H), e.g. the loader's\n"
    "                        bss_end and stack_top; without it stack_low_water is null\n"
    "  --uart-busy N         the first N line-status reads show the transmitter busy\n"
    "  --ram-mib N           RAM size in MiB (default 64)\n"
    "\n"
    "VALUE, ADDR and N take C notation (0x-prefixed hex or decimal).\n"
    "Exit status: 0 kernel entered, 3 halted, 4 fault, 1 usage or input error.\n";

struct UsageError {
  std::string message;
};

std::uint64_t parse_number(const std::string& option, const std::string& text, std::uint64_t max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') throw UsageError{option + ": not a number: '" + text + "'"};
  errno = 0;
  char* end = nullptr;
  const int base = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str() || *end != '\0' || (base == 16 && text.size() == 2))
    throw UsageError{option + ": not a number: '" + text + "'"};
  if (v > max) throw UsageError{option + ": out of range: " + text};
  return v;
}

// The report goes to a temporary file beside its final name, made before the
// boot so that an unwritable place is found before any console output, and
// renamed into place at the end: a run that fails leaves an existing report
// as it was, and nothing else behind.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  // Empty on success, else why the report cannot be written there.
  std::string open(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    if (fs::is_directory(target, ec)) return "is a directory";
    if (target.filename().empty()) return "not a file name";
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(temp.data());
    if (fd_ < 0) return std::strerror(errno);
    temp_ = temp;
    path_ = path;
    // mkstemp makes the file private; a report is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return {};
  }

  std::string commit(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::strerror(errno);
      done += static_cast<std::size_t>(n);
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return std::strerror(errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return std::strerror(errno);
    temp_.clear();
    return {};
  }

 private:
  int fd_ = -1;
  std::string temp_, path_;
};

int error(const std::string& message) {
  std::cerr << "quorvel-boot: error: " << message << "\n";
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> image_path, report_path;
  bool raw = false;
  std::optional<std::uint32_t> load_address;
  sim::Config config;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
        return argv[++i];
      };
      if (arg == "--help" || arg == "-h") {
        std::cout << usage_text;
        return 0;
      } else if (arg == "--raw") {
        raw = true;
      } else if (arg == "--load-address") {
        load_address = static_cast<std::uint32_t>(parse_number(arg, value(), 0xFFFFFFFFu));
      } else if (arg == "--a0" || arg == "--a1" || arg == "--a2" || arg == "--a3") {
        config.firmware.gpr[4 + (arg[3] - '0')] = static_cast<std::uint32_t>(parse_number(arg, value(), 0xFFFFFFFFu));
      } else if (arg == "--run-kernel") {
        config.run_kernel = true;
      } else if (arg == "--report") {
        report_path = value();
      } else if (arg == "--max-instructions") {
        config.max_instructions = parse_number(arg, value(), ~std::uint64_t{0});
      } else if (arg == "--uart-busy") {
        config.uart_busy_reads = static_cast<std::uint32_t>(parse_number(arg, value(), 0xFFFFFFFFu));
      } else if (arg == "--ram-mib") {
        config.ram_bytes = static_cast<std::uint32_t>(parse_number(arg, value(), 384)) << 20;
      } else if (arg == "--stack-watch") {
        const std::string v = value();
        const auto comma = v.find(',');
        if (comma == std::string::npos) throw UsageError{arg + ": expected BSS_END,STACK_TOP"};
        const auto low = static_cast<std::uint32_t>(parse_number(arg, v.substr(0, comma), 0xFFFFFFFFu));
        const auto high = static_cast<std::uint32_t>(parse_number(arg, v.substr(comma + 1), 0xFFFFFFFFu));
        if (low >= high) throw UsageError{arg + ": BSS_END must lie below STACK_TOP"};
        config.stack_watch = sim::StackWatch{low, high};
      } else if (!arg.empty() && arg[0] == '-') {
        throw UsageError{"unknown option " + arg};
      } else if (image_path) {
        throw UsageError{"more than one IMAGE given"};
      } else {
        image_path = arg;
      }
    }
    if (!image_path) throw UsageError{"no IMAGE given"};
    if (load_address && !raw) throw UsageError{"--load-address needs --raw"};
  } catch (const UsageError& e) {
    return error(e.message + " (try --help)");
  }

  sim::Result result;
  ReportFile report;
  try {
    const sim::Image image = raw ? sim::raw_image(sim::read_file(*image_path), load_address.value_or(sim::default_load_address))
                                 : sim::read_elf_file(*image_path);
    if (image.bytes.empty()) throw sim::ImageError("the image is empty");
    if (report_path) {
      const std::string why = report.open(*report_path);
      if (!why.empty()) return error("cannot write report " + *report_path + ": " + why);
    }
    config.console_sink = [](std::uint8_t byte) {
      std::fputc(byte, stdout);
      std::fflush(stdout);
    };
    sim::Board board(config);
    board.load(image);
    result = board.run();
  } catch (const std::exception& e) {
    return error(*image_path + ": " + e.what());
  }

  if (report_path) {
    const std::string why = report.commit(sim::report_json(result));
    if (!why.empty()) return error("cannot write report " + *report_path + ": " + why);
  }
  char line[160];
  switch (result.outcome) {
    case sim::Outcome::kernel_entered:
      std::snprintf(line, sizeof line, "quorvel-boot: kernel entered at 0x%08x after %llu instructions",
                    result.kernel_entry ? result.kernel_entry->pc : 0,
                    static_cast<unsigned long long>(result.instructions));
      break;
    case sim::Outcome::halted:
      std::snprintf(line, sizeof line, "quorvel-boot: halted at 0x%08x after %llu instructions", result.stop_pc,
                    static_cast<unsigned long long>(result.instructions));
      break;
    case sim::Outcome::fault:
      std::snprintf(line, sizeof line, "quorvel-boot: fault: %s", result.fault.c_str());
      break;
  }
  std::cerr << line << "\n";
  if (result.outcome == sim::Outcome::kernel_entered) return exit_kernel_entered;
  return result.outcome == sim::Outcome::halted ? exit_halted : exit_fault;
}
