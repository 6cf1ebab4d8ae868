#pragma once
// The emulated board: a big-endian MIPS32r2 CPU (Unicorn), RAM from physical 0,
// the console UART, a boot firmware that loads a boot image and jumps to it,
// and a cache model that catches missing cache maintenance. Every operation of
// the loader that touches the board is recorded so that a test can see it.
//
//   sim::Config config;                       // defaults: 64 MiB, distinct registers
//   sim::Board board(config);
//   board.load(sim::read_elf_file("loader.elf"));
//   sim::Result result = board.run();
//   result.outcome == sim::Outcome::kernel_entered; result.console; result.kernel_entry->get("a0");
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::uint32_t kseg0_base = 0x80000000u;
inline constexpr std::uint32_t kseg1_base = 0xA0000000u;
inline constexpr std::uint32_t default_ram_bytes = 64u << 20;
inline constexpr std::uint32_t default_load_address = 0x80060000u;  // where the firmware loads the block
inline constexpr std::uint32_t default_kernel_entry = 0x80060000u;
inline constexpr std::uint32_t default_loader_base = 0x81800000u;   // code at or above runs "as the loader"
inline constexpr std::uint32_t uart_physical = 0x18020000u;
inline constexpr std::uint32_t uart_address = 0xB8020000u;          // through kseg1
inline constexpr std::uint32_t uart_thr = 0x00;
inline constexpr std::uint32_t uart_lsr = 0x14;
inline constexpr std::uint32_t uart_lsr_thre = 0x20;
inline constexpr std::uint32_t line_bytes = 32;
inline constexpr std::uint32_t cache_op_wbinv_d = 0x15;  // Hit_Writeback_Inv_D
inline constexpr std::uint32_t cache_op_inv_i = 0x10;    // Hit_Invalidate_I
// The largest legal boot, a block just below the copy limit holding an
// incompressible kernel (24,420,000 random bytes in a 24,761,815-byte block),
// runs 5.08e9 instructions, almost all in decoding literals. Well over twice
// that leaves room for kernels that decode slower per byte, while a hang still
// ends in reasonable time: `quorvel-boot --raw` on a two-instruction loop runs
// about 400 million instructions a second here (30 s for the budget), on a
// loop polling the UART about 60 million (each poll calls into the board).
inline constexpr std::uint64_t default_max_instructions = 12'000'000'000ull;

// ABI names of the 32 general registers, by number ("zero", "at", "v0", ... "fp", "ra").
const std::array<std::string_view, 32>& gpr_names();

// The register file at one moment.
struct Registers {
  std::uint32_t pc = 0;
  std::array<std::uint32_t, 32> gpr{};
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
  // By ABI name ("a0", "t9", "fp", "s8" = "fp", ...), "pc", "hi" or "lo"; throws std::out_of_range.
  std::uint32_t get(std::string_view name) const;
};

// The values the boot firmware leaves in the general registers (a0..a3
// included), hi and lo: all distinct by default, so a clobbered one shows.
Registers default_firmware_registers();

struct StackWatch {
  std::uint32_t low;   // bss_end: writes below this are not stack
  std::uint32_t high;  // stack_top: exclusive
};

// An address range [begin, end) whose executed instructions are counted on
// their own (Config::profile, Result::profile).
struct ProfileRange {
  std::uint32_t begin;
  std::uint32_t end;
};

// Addresses [begin, end) by kseg0 or kseg1 address: the same physical bytes
// either way (Config::allowed_writes).
struct AddressRange {
  std::uint32_t begin;
  std::uint32_t end;
};

// How much of each recording a run keeps. A run counts every event but keeps
// only the first entries of each list, so that a program that polls the UART
// or loops over CACHE forever cannot grow the board past a fixed size. The
// defaults hold every event of a legal boot: the copy and the kernel image
// each span at most 0x17A0000 bytes, 774144 lines, two operations per line.
struct RecordLimits {
  std::size_t console_bytes = 4u << 20;
  std::size_t uart_accesses = 4u << 20;
  std::size_t cp0_accesses = 1u << 16;  // each of cp0_writes and cp0_reads
  std::size_t cache_ops = 4u << 20;
  // Distinct addresses of watched instructions (CP0 moves, CACHE, SYNC, halt
  // loops); each costs a code hook. Past this the run stops with a fault.
  std::size_t watched_instructions = 1u << 16;
  // Loads in Config::read_watch: a whole stream of the largest block read
  // byte by byte, twice over.
  std::size_t watched_reads = 48u << 20;
};

// One data read (load) as executed.
struct DataRead {
  std::uint32_t address;  // as the load gave it (kseg0 or kseg1)
  std::uint32_t size;     // bytes
};

struct Config {
  std::uint32_t ram_bytes = default_ram_bytes;           // RAM from physical 0, a multiple of 4 KiB
  Registers firmware = default_firmware_registers();     // gpr and hi/lo at entry (pc is ignored)
  std::uint32_t status = 0x00400004u;                    // CP0 Status at entry (BEV, ERL)
  std::uint32_t config = 0x80008482u;                    // CP0 Config at entry (BE, MIPS32r2, K0 = 2)
  std::uint32_t uart_busy_reads = 0;                     // the first N LSR reads show THRE clear
  std::uint64_t max_instructions = default_max_instructions;
  std::uint32_t kernel_entry = default_kernel_entry;
  std::uint32_t loader_base = default_loader_base;
  bool run_kernel = false;                               // go on after kernel entry until a halt/fault
  std::optional<StackWatch> stack_watch;                 // track the stack low-water mark
  bool record_cache_lines = true;                        // keep every cache op, not only the counts
  RecordLimits limits;
  std::function<void(std::uint8_t)> console_sink;        // called with each byte as it is sent
  // All models on (the default): cache model, CP0/CACHE watch, halt and kernel
  // detection, UART checks, instruction count. Off: plain CPU with RAM and the
  // UART, which runs until pc reaches `until` (for measuring the models' cost).
  bool models = true;
  std::uint32_t until = 0;
  // Instructions executed per range (models on only): sorted by address, not
  // overlapping. Empty (the default) costs nothing.
  std::vector<ProfileRange> profile;
  // Where stores to RAM may land (models on only). A store to RAM whose bytes
  // do not all lie in one of these physical ranges is counted
  // (Result::writes_outside) but not stopped. Empty (the default): not checked.
  std::vector<AddressRange> allowed_writes;
  // Data reads that touch these physical bytes (by kseg0 or kseg1 address)
  // are recorded in order (Result::watched_reads). None (the default): not
  // watched, and loads cost nothing extra.
  std::optional<AddressRange> read_watch;
};

// A boot image as the firmware sees it: bytes to place and where to jump.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::uint32_t load_address = default_load_address;
  std::uint32_t entry = default_load_address;
};

// Bad or unloadable image: the message is one line for the user.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An ELF32 big-endian MIPS executable (ET_EXEC) with one PT_LOAD segment of
// at most `max_segment_bytes` (file bytes and zero fill) and its entry inside
// it. `file` may be a prefix of the file, as read_elf_file reads it.
Image read_elf(const std::vector<std::uint8_t>& file, std::uint32_t max_segment_bytes = default_ram_bytes);
// The ELF file read as far as a segment of that size can need.
Image read_elf_file(const std::string& path, std::uint32_t max_segment_bytes = default_ram_bytes);
// A raw block, loaded and entered at `address`.
Image raw_image(std::vector<std::uint8_t> bytes, std::uint32_t address = default_load_address);
// A raw block from a file of at most `max_bytes` (ImageError if longer).
Image read_raw_file(const std::string& path, std::uint32_t address, std::uint32_t max_bytes = default_ram_bytes);

// "0x%08x"; a value past 32 bits (the end of a range) shows all its digits.
std::string hex(std::uint64_t value);

enum class Outcome { kernel_entered, halted, fault };
std::string_view to_string(Outcome outcome);  // "kernel-entered", "halted", "fault"

struct UartAccess {
  enum class Kind { read, write };
  Kind kind;
  std::uint32_t offset;  // register offset from the UART base (0x00 THR, 0x14 LSR)
  std::uint32_t value;   // value read or written
  bool operator==(const UartAccess&) const = default;
};

// One MTC0 (or an MFC0 of Status or Config) as executed.
struct Cp0Access {
  std::string name;  // "Status", "Config", "Cause", "Count", "Compare", "WatchLo", "WatchHi", else "CP0_<reg>_<sel>"
  std::uint32_t reg;
  std::uint32_t sel;
  std::uint32_t value;
  std::uint32_t pc;
};
using Cp0Write = Cp0Access;

struct CacheOp {
  enum class Kind : std::uint8_t { d_wbinv, i_inv, sync, other };
  Kind kind;
  std::uint8_t op;     // the CACHE op field (0 for SYNC)
  std::uint32_t line;  // effective address with the low five bits cleared (0 for SYNC)
  std::uint32_t pc;
};

struct CacheCounts {
  std::uint64_t d_wbinv = 0;
  std::uint64_t i_inv = 0;
  std::uint64_t sync = 0;
  std::uint64_t other = 0;
  std::optional<std::uint32_t> first_line;  // of the first and the last CACHE, whatever its op
  std::optional<std::uint32_t> last_line;
};

// Events counted but not kept, past Config::limits.
struct Dropped {
  std::uint64_t console_bytes = 0;
  std::uint64_t uart_accesses = 0;
  std::uint64_t cp0_writes = 0;
  std::uint64_t cp0_reads = 0;
  std::uint64_t cache_ops = 0;
  std::uint64_t watched_reads = 0;
  bool any() const { return console_bytes || uart_accesses || cp0_writes || cp0_reads || cache_ops || watched_reads; }
};

// A store outside Config::allowed_writes.
struct StrayWrite {
  std::uint32_t address;  // as the store gave it (kseg0 or kseg1)
  std::uint32_t size;     // bytes
  std::uint32_t pc;       // the storing instruction
};

struct Result {
  Outcome outcome = Outcome::fault;
  std::string fault;             // one line; empty unless outcome is fault
  bool hang = false;             // the fault is the instruction budget running out
  std::uint32_t fault_address = 0;  // the fetch or data address the fault is about
  std::uint32_t stop_pc = 0;     // where execution stopped (the halt loop, the faulting instruction)
  // The lists below keep the first Config::limits entries; `dropped` counts the rest.
  std::string console;           // bytes sent (bits 0..7 of THR writes), in order
  std::vector<UartAccess> uart;  // every UART access, in order
  std::vector<Cp0Write> cp0_writes;  // every MTC0, in order
  std::vector<Cp0Access> cp0_reads;  // every MFC0 of Status or Config with the value it returned
  std::vector<CacheOp> cache_ops;    // every CACHE and SYNC in order (if record_cache_lines)
  CacheCounts cache_counts;
  Dropped dropped;
  std::uint64_t instructions = 0;         // all, the kernel's run included
  std::uint64_t loader_instructions = 0;  // before kernel entry (all of them if it was not entered)
  std::optional<std::uint32_t> stack_low_water;  // lowest address written in the watched stack
  Registers at_stop;                      // all registers when the run ended
  std::optional<Registers> kernel_entry;  // all registers at the moment the kernel was entered
  // With run_kernel: how the kernel's run ended (halted or fault; fault,
  // stop_pc and at_stop then describe it). The outcome stays kernel_entered.
  std::optional<Outcome> kernel_run;
  std::uint64_t kernel_instructions() const { return instructions - loader_instructions; }
  std::vector<std::uint64_t> profile;  // instructions per Config::profile range, in its order
  std::uint64_t writes_outside = 0;            // stores outside Config::allowed_writes
  std::optional<StrayWrite> first_write_outside;
  std::vector<DataRead> watched_reads;  // the loads in Config::read_watch, in order
};

class Board {
 public:
  explicit Board(const Config& config = Config{});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Place the image as the boot firmware does (lines it loads start clean in
  // both caches) and remember its entry. Throws ImageError if it does not fit RAM.
  void load(const Image& image);
  // Direct RAM access by kseg0/kseg1 address, outside the cache model.
  void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> read_memory(std::uint32_t address, std::uint32_t size) const;
  std::uint32_t read_word(std::uint32_t address) const;  // big-endian
  // Lines of [address, address + size) that are dirty in the D-cache or stale
  // in the I-cache now (after run: at the stop, e.g. at kernel entry).
  std::uint32_t unclean_lines(std::uint32_t address, std::uint32_t size) const;

  // Set the firmware's registers, Status and Config, jump to the entry, run to
  // a stop. Call once per Board.
  Result run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// load + run in one call.
Result boot(const Image& image, const Config& config = Config{});

}  // namespace sim
