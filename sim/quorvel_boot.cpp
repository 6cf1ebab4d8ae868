// quorvel-boot: boots a boot image on the emulated board and reports what the
// loader did. Console bytes go to stdout as they are sent, the outcome to stderr.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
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
#include "tools/common/cleanup.h"
#include "tools/common/output.h"

namespace {

// These values are spelled out again under "Exit status" in usage_text, so the two must change
// together. exit_usage is also what error() returns for an unreadable image or an output that
// cannot be written, not only for a bad command line.
constexpr int exit_kernel_entered = 0;
constexpr int exit_usage = 1;
constexpr int exit_halted = 3;
constexpr int exit_fault = 4;

// {BUDGET} stands for the default instruction budget.
const char* const usage_text =
    "usage: quorvel-boot IMAGE [--raw [--load-address ADDR]] [--a0..--a3 VALUE] [--run-kernel]\n"
    "                    [--report FILE] [--max-instructions N] [--stack-watch BSS_END,STACK_TOP]\n"
    "                    [--uart-busy N] [--ram-mib N]\n"
    "       quorvel-boot --help | --version\n"
    "\n"
    "Boots IMAGE on the emulated board: the boot firmware loads the ELF's PT_LOAD\n"
    "segment (or, with --raw, the file as one block at 0x80060000 or ADDR), sets\n"
    "a0..a3 (and every other register to a distinct value) and jumps to the entry.\n"
    "The run stops when the kernel is entered (0x80060000 reached from code at or\n"
    "above 0x81800000), when the code halts (a branch to itself) or on a fault: a\n"
    "crash (a CPU exception, an unmapped or bad UART access, a fetch from a line the\n"
    "caches leave stale) or a hang (the instruction budget runs out).\n"
    "\n"
    "  --raw                 IMAGE is a raw block, not an ELF file\n"
    "  --load-address ADDR   where a raw block is loaded and entered (default 0x80060000)\n"
    "  --a0 .. --a3 VALUE    the boot arguments\n"
    "  --run-kernel          after kernel entry run on until the kernel halts or faults;\n"
    "                        its output joins the console, the registers stay those at entry\n"
    "  --report FILE         write a JSON report (outcome, fault, console, registers at\n"
    "                        kernel entry, cp0_writes, cache_ops, instructions, stack_low_water);\n"
    "                        a regular FILE is replaced whole at the end, anything else (a\n"
    "                        device, a FIFO, the file a symlink names) is written in place\n"
    "  --max-instructions N  instruction budget, the kernel's run included (default\n"
    "                        {BUDGET}); running out of it is a fault\n"
    "  --stack-watch L,H     track the lowest address written in [L, H), e.g. the loader's\n"
    "                        bss_end and stack_top; without it stack_low_water is null\n"
    "  --uart-busy N         the first N line-status reads show the transmitter busy\n"
    "  --ram-mib N           RAM size in MiB (default 64)\n"
    "  --help, --version     print this text or the version and exit\n"
    "\n"
    "VALUE, ADDR and N take C notation (0x-prefixed hex or decimal); --opt=value works,\n"
    "and -- ends the options. The board keeps the first 4 Mi console bytes, UART accesses\n"
    "and cache operations and counts the rest, which the summary and the report name.\n"
    "\n"
    "Exit status:\n"
    "  0  the kernel was entered; with --run-kernel, the kernel then halted\n"
    "  3  the loader halted before entering the kernel\n"
    "  4  a fault (crash or hang); with --run-kernel also one in the kernel's run\n"
    "  1  a usage or input error, or the console or report could not be written\n";

// Carries a command-line mistake out of the option loop to main's first catch, which adds "(try
// --help)". It does not derive from std::exception, so the second try block, around the boot,
// would not catch it.
struct UsageError {
  std::string message;
};

// Only plain unsigned numbers: strtoull would skip blanks and take a sign
// (" -5" as 18446744073709551611).
std::uint64_t parse_number(const std::string& option, const std::string& text, std::uint64_t max) {
  // Builds the exception without throwing it, so that each check below can throw the same message.
  const auto not_a_number = [&] { return UsageError{option + ": not a number: '" + text + "'"}; };
  // Requiring a digit first rules out blanks, signs and an empty text before strtoull sees them.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) throw not_a_number();
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise look like an overflow here.
  errno = 0;
  char* end = nullptr;
  const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex && (text.size() == 2 || !std::isxdigit(static_cast<unsigned char>(text[2])))) throw not_a_number();
  // The base is chosen here instead of passing 0, which would read a leading zero as octal: "010"
  // is 10, "0x10" is 16.
  const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // Anything left after the digits makes the whole text invalid, so "12k" is refused rather than
  // read as 12.
  if (end == text.c_str() || *end != '\0') throw not_a_number();
  // Both tests are needed: on overflow strtoull returns the largest 64-bit value, which is not
  // above `max` when the caller allows the full range, as --max-instructions does.
  if (errno == ERANGE || v > max) throw UsageError{option + ": out of range: " + text};
  return v;
}

std::string errno_text() { return std::strerror(errno); }

// Where the report goes, by the tools' one output policy (a regular file or
// a new name replaced whole at the end, anything else written in place, a
// symlink followed, never replaced), prepared before the boot so that an
// unwritable place is found before any console output. Empty on success,
// else why the report cannot be written there.
std::string prepare_report(const std::string& path, std::optional<host::PendingOutput>& report) {
  namespace fs = std::filesystem;
  // The error code only keeps is_directory from throwing. A path that does not exist yet gives
  // false and goes on to the next checks.
  std::error_code ec;
  // Through a symlink too: a directory is no place for a report.
  if (fs::is_directory(path, ec)) return "is a directory";
  // An empty path and one ending in a slash, such as "out/" with no such directory, have no final
  // component to create.
  if (fs::path(path).filename().empty()) return "not a file name";
  std::string why;
  report = host::PendingOutput::prepare(path, why);
  return report ? std::string() : why;
}

// Writes the whole text and then commits it; a failed write skips the commit. Returns an empty
// string on success, else the reason. The report must have been prepared before.
std::string commit_report(host::PendingOutput& report, const std::string& text) {
  std::string why;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (report.write({bytes, text.size()}, why) && report.commit(why)) return {};
  return why;
}

// True if `report` names the same file as `image` (also through links).
bool same_file(const std::string& image, const std::string& report) {
  // A report that does not exist yet cannot be the image; the error code turns that and any other
  // failed lookup into false instead of an exception.
  std::error_code ec;
  return std::filesystem::equivalent(image, report, ec) && !ec;
}

// The console as it reaches stdout: the first write error is kept, and
// whether the last byte ended a line.
struct ConsoleOut {
  int error = 0;
  bool mid_line = false;
  char last = '\n';

  // Takes one console byte. A carriage return right after a newline leaves the line ended, and
  // `last` stays a newline, so "\n\r\r" still counts as a line start. For "ab\r\n" the carriage
  // return leaves mid_line true and the newline clears it.
  void put(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    mid_line = !(c == '\n' || (c == '\r' && last == '\n'));
    if (c != '\r' || last != '\n') last = c;
    // After the first error nothing more is written, but the boot runs on and the line state above
    // is still tracked. main reports the error at the end.
    if (error) return;
    // Flushing each byte shows output as the board sends it and brings a write error up at once.
    // EIO stands in when errno is 0, because a zero `error` would mean that nothing failed.
    if (std::fputc(byte, stdout) == EOF || std::fflush(stdout) != 0) error = errno ? errno : EIO;
  }
};

// stdout and stderr lead to the same file or terminal, so the summary
// follows the console's text.
bool stdout_is_stderr() {
  // Device and inode number together identify a file; if either descriptor cannot be examined the
  // answer is false.
  struct stat out {}, err {};
  return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Prints the message and returns the exit status, so that main can leave with `return error(...)`.
int error(const std::string& message) {
  std::cerr << "quorvel-boot: error: " << message << "\n";
  return exit_usage;
}

// "1 kernel instruction", "2 instructions".
std::string instructions(std::uint64_t n, const char* kind = "") {
  return std::to_string(n) + " " + kind + (*kind ? " " : "") + (n == 1 ? "instruction" : "instructions");
}

// Builds the one-line outcome. With run_kernel the loader's and the kernel's instruction counts
// are named apart, since Result::instructions covers both.
std::string summary(const sim::Result& r, bool run_kernel) {
  using sim::hex;
  const std::string entered =
      r.kernel_entry ? "kernel entered at " + hex(r.kernel_entry->pc) + " after " +
                           instructions(r.loader_instructions, run_kernel ? "loader" : "")
                     : std::string();
  // This must be tested before the outcome, which stays kernel_entered even when the kernel's own
  // run ends in a fault. In this case stop_pc and fault describe the kernel, not the loader.
  if (r.kernel_run) {
    if (*r.kernel_run == sim::Outcome::halted)
      return entered + "; the kernel halted at " + hex(r.stop_pc) + " after " + instructions(r.kernel_instructions());
    return "fault in the kernel: " + r.fault + "; " + entered + ", then " +
           instructions(r.kernel_instructions(), "kernel");
  }
  switch (r.outcome) {
    case sim::Outcome::kernel_entered: return entered;
    case sim::Outcome::halted: return "halted at " + hex(r.stop_pc) + " after " + instructions(r.instructions);
    case sim::Outcome::fault: break;
  }
  return (run_kernel ? "fault in the loader: " : "fault: ") + r.fault;
}

// What the recordings counted but did not keep, or empty.
std::string dropped_text(const sim::Dropped& d) {
  std::string out;
  // Adds an item only for a nonzero count, with a comma before all but the first: 3 console bytes
  // and 2 CP0 reads give "3 console bytes, 2 CP0 reads".
  const auto add = [&](std::uint64_t n, const char* what) {
    if (n) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(d.console_bytes, "console bytes");
  add(d.uart_accesses, "UART accesses");
  add(d.cp0_writes, "CP0 writes");
  add(d.cp0_reads, "CP0 reads");
  add(d.cache_ops, "cache operations");
  return out;
}

// Values start at 256, above any character, so they cannot collide with 'h', '?' or ':' from
// getopt_long. The order matters in two places: main computes the register number from
// opt_a0..opt_a3 being consecutive, and compares optopt with opt_raw as the lowest value.
enum Option {
  opt_raw = 256, opt_load_address, opt_a0, opt_a1, opt_a2, opt_a3, opt_run_kernel, opt_report,
  opt_max_instructions, opt_stack_watch, opt_uart_busy, opt_ram_mib, opt_version
};

// The all-zero last entry ends the table for getopt_long. An option added here also needs its
// enumerator, a case in main and a line in usage_text.
const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {"raw", no_argument, nullptr, opt_raw},
    {"load-address", required_argument, nullptr, opt_load_address},
    {"a0", required_argument, nullptr, opt_a0},
    {"a1", required_argument, nullptr, opt_a1},
    {"a2", required_argument, nullptr, opt_a2},
    {"a3", required_argument, nullptr, opt_a3},
    {"run-kernel", no_argument, nullptr, opt_run_kernel},
    {"report", required_argument, nullptr, opt_report},
    {"max-instructions", required_argument, nullptr, opt_max_instructions},
    {"stack-watch", required_argument, nullptr, opt_stack_watch},
    {"uart-busy", required_argument, nullptr, opt_uart_busy},
    {"ram-mib", required_argument, nullptr, opt_ram_mib},
    {nullptr, 0, nullptr, 0},
};

// The option as the user wrote it, without any "=value".
std::string option_text(const char* arg) {
  const std::string text = arg ? arg : "";
  // Without '=' find returns npos and substr keeps the whole text; "--raw=1" becomes "--raw".
  return text.substr(0, text.find('='));
}

std::string usage() {
  std::string text = usage_text;
  // 8 is the length of "{BUDGET}". The placeholder must stay in usage_text: without it find
  // returns npos and replace throws.
  text.replace(text.find("{BUDGET}"), 8, std::to_string(sim::default_max_instructions));
  return text;
}

int print_and_exit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // fputs may only fill the buffer, so a full disk or closed pipe can first show in fflush; ferror
  // also catches a failure during fputs itself.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return error("cannot write to stdout: " + errno_text());
  return 0;
}

}  // namespace

// Runs in three stages: parse the options into config, load the image and boot it, then write the
// report, the summary and the exit status. Input errors and an unusable report path end the
// program before the board runs.
int main(int argc, char** argv) {
  // Ctrl-C or SIGTERM during a boot takes the report's temporary with it.
  host::cleanup::install();
  std::optional<std::string> image_path, report_path;
  bool raw = false;
  std::optional<std::uint32_t> load_address;
  sim::Config config;
  try {
    ::opterr = 0;
    int c;
    // The leading ':' makes getopt_long return ':' for a missing value, apart from '?' for other
    // errors. 'h' is the only short option.
    while ((c = ::getopt_long(argc, argv, ":h", long_options, nullptr)) != -1) {
      // getopt_long has already stepped past the option it rejects, so the argument before optind
      // is the one to name.
      const std::string name = c == '?' || c == ':' ? option_text(argv[::optind - 1]) : std::string();
      const std::string arg = ::optarg ? ::optarg : "";
      const auto number = [&](const char* opt, std::uint64_t max) { return parse_number(opt, arg, max); };
      switch (c) {
        case 'h': return print_and_exit(usage());
        case opt_version: return print_and_exit("quorvel-boot " QUORVEL_VERSION "\n");
        case opt_raw: raw = true; break;
        case opt_load_address:
          load_address = static_cast<std::uint32_t>(number("--load-address", 0xFFFFFFFFu));
          break;
        case opt_a0: case opt_a1: case opt_a2: case opt_a3: {
          const int n = c - opt_a0;
          const std::string opt = "--a" + std::to_string(n);
          // a0 to a3 are general registers 4 to 7: --a2 gives n = 2 and sets gpr[6]. The other
          // registers keep their distinct defaults.
          config.firmware.gpr[4 + n] = static_cast<std::uint32_t>(number(opt.c_str(), 0xFFFFFFFFu));
          break;
        }
        case opt_run_kernel: config.run_kernel = true; break;
        case opt_report: report_path = arg; break;
        case opt_max_instructions: config.max_instructions = number("--max-instructions", ~std::uint64_t{0}); break;
        case opt_uart_busy:
          config.uart_busy_reads = static_cast<std::uint32_t>(number("--uart-busy", 0xFFFFFFFFu));
          break;
        case opt_ram_mib: {
          // The largest value gives 384 << 20 = 0x18000000 bytes, so RAM ends below the UART at
          // physical 0x18020000 and the shift stays within 32 bits.
          const auto mib = number("--ram-mib", 384);
          // parse_number checks only an upper bound, so zero is refused here.
          if (mib == 0) throw UsageError{"--ram-mib: out of range: " + arg};
          config.ram_bytes = static_cast<std::uint32_t>(mib) << 20;
          break;
        }
        case opt_stack_watch: {
          // Splits at the first comma; a second one lands in the STACK_TOP part, which
          // parse_number then rejects, as it does an empty half.
          const auto comma = arg.find(',');
          if (comma == std::string::npos) throw UsageError{"--stack-watch: expected BSS_END,STACK_TOP"};
          const auto low = static_cast<std::uint32_t>(parse_number("--stack-watch", arg.substr(0, comma), 0xFFFFFFFFu));
          const auto high = static_cast<std::uint32_t>(parse_number("--stack-watch", arg.substr(comma + 1), 0xFFFFFFFFu));
          if (low >= high) throw UsageError{"--stack-watch: BSS_END must lie below STACK_TOP"};
          config.stack_watch = sim::StackWatch{low, high};
          break;
        }
        case ':': throw UsageError{name + " needs a value"};
        default:  // '?': getopt_long sets optopt to a known option given a value it does not take
          if (::optopt >= opt_raw) throw UsageError{name + " takes no value"};
          if (::optopt != 0) throw UsageError{"unknown option -" + std::string(1, static_cast<char>(::optopt))};
          // An unrecognised long option leaves optopt at 0, so only its text can name it:
          // "--foo=3" is reported as "--foo".
          throw UsageError{"unknown option " + name};
      }
    }
    for (int i = ::optind; i < argc; ++i) {
      if (image_path) throw UsageError{"more than one IMAGE given"};
      image_path = argv[i];
    }
    if (!image_path) throw UsageError{"no IMAGE given"};
    // Checked after the loop so that --load-address may come before --raw.
    if (load_address && !raw) throw UsageError{"--load-address needs --raw"};
  } catch (const UsageError& e) {
    return error(e.message + " (try --help)");
  }

  // These three live outside the try block because the code after the boot still reads them;
  // `console` must also outlive the board, whose sink refers to it.
  sim::Result result;
  std::optional<host::PendingOutput> report;
  ConsoleOut console;
  try {
    // ram_bytes caps what is read, so an oversized file is refused without being read whole. This
    // follows option parsing, so --ram-mib applies wherever it stands on the command line.
    std::optional<sim::Image> image =
        raw ? sim::read_raw_file(*image_path, load_address.value_or(sim::default_load_address), config.ram_bytes)
            : sim::read_elf_file(*image_path, config.ram_bytes);
    // This catches an empty raw file. An ELF segment of size zero was already refused, as no entry
    // point can lie inside it.
    if (image->bytes.empty()) throw sim::ImageError("the image is empty");
    if (report_path) {
      // Tested before the report is prepared, so that the input is never opened or replaced as an
      // output.
      if (same_file(*image_path, *report_path))
        return error("--report " + *report_path + " names the input image; give another file");
      const std::string why = prepare_report(*report_path, report);
      if (!why.empty()) return error("cannot write report " + *report_path + ": " + why);
    }
    // Must be set before the Board is constructed, because the constructor is what receives
    // config.
    config.console_sink = [&console](std::uint8_t byte) { console.put(byte); };
    sim::Board board(config);
    board.load(*image);
    image.reset();  // the board's RAM holds it now
    result = board.run();
  } catch (const std::exception& e) {
    // The path is added here because messages such as "is a directory" leave it out.
    return error(*image_path + ": " + e.what());
  }

  // Keeps the summary off the console's unfinished last line. With stdout sent elsewhere the
  // newline would only be a stray blank line on stderr.
  if (console.mid_line && stdout_is_stderr()) std::cerr << "\n";
  if (report_path) {
    // `report` holds a value here: a report path whose preparation failed has already returned. If
    // the write fails, the program exits with 1 and prints no summary.
    const std::string why = commit_report(*report, sim::report_json(result));
    if (!why.empty()) return error("cannot write report " + *report_path + ": " + why);
  }
  std::cerr << "quorvel-boot: " << summary(result, config.run_kernel) << "\n";
  if (const std::string dropped = dropped_text(result.dropped); !dropped.empty())
    std::cerr << "quorvel-boot: the recordings kept only their first entries; dropped " << dropped << "\n";
  // Checked last, so a broken stdout still leaves the report and the summary. Status 1 then takes
  // the place of the boot's own status.
  if (console.error) return error("cannot write the console to stdout: " + std::string(std::strerror(console.error)));

  // kernel_run decides first: a kernel that faults exits with 4 although the outcome is still
  // kernel_entered.
  if (result.kernel_run) return *result.kernel_run == sim::Outcome::halted ? exit_kernel_entered : exit_fault;
  if (result.outcome == sim::Outcome::kernel_entered) return exit_kernel_entered;
  // Only the loader's own halt or fault is left here, so a halt means that the kernel was not
  // reached.
  return result.outcome == sim::Outcome::halted ? exit_halted : exit_fault;
}
