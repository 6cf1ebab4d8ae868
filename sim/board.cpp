// The emulated board on Unicorn. Unicorn's own cost sets the design: every
// store already takes its slow path (it checks each one for self-modifying
// code), so one write hook over all of RAM adds little, while a hook on every
// instruction would multiply the run time. So: a block hook (instruction
// count, fetch check against the cache model, lazy scan of new code), a code
// hook only at the address of each CP0 move, CACHE, SYNC and branch-to-self
// the scan finds, a write hook for the cache model and the stack mark, and
// MMIO callbacks for the UART page.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "sim/board.h"
#include "sim/mips_decode.h"
#include "tools/common/bytes.h"

namespace sim {
namespace {

// Flags in the per-line byte of Impl::lines. A cached store sets dirty and stale, an uncached one
// just stale; the two modelled CACHE operations clear one each. Zero means that memory and both
// caches agree and the line has yet to be scanned.
constexpr std::uint8_t line_dirty = 1;    // newer in the D-cache than in memory
constexpr std::uint8_t line_stale = 2;    // the I-cache may hold an older copy
constexpr std::uint8_t line_scanned = 4;  // scanned for watched instructions since last written

constexpr std::uint32_t max_ram_bytes = 0x18000000u;  // RAM must end below the UART
constexpr std::uint32_t uart_page_bytes = 0x1000;
constexpr std::uint32_t uart_cached_alias = 0x98020000u;  // the UART through kseg0: not allowed
constexpr std::uint64_t never_reached = 1;                // odd, so never a MIPS32 pc

std::string exception_name(std::uint32_t n) {
  // Unicorn reports QEMU's MIPS exception numbers.
  switch (n) {
    case 8: return "interrupt";
    case 12: return "address error on load or fetch";
    case 13: return "address error on store";
    case 15: return "instruction bus error";
    case 17: return "syscall";
    case 18: return "breakpoint";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 26: return "TLB miss on load or fetch";
    case 27: return "TLB miss on store";
    case 28: return "data bus error";
    default: return "exception " + std::to_string(n);
  }
}

bool in_kseg01(std::uint32_t a) { return a >= kseg0_base && a < 0xC0000000u; }
// The top three bits are 5 for 0xA0000000 to 0xBFFFFFFF, which is kseg1: 0xB8020000 >> 29 is 5,
// 0x98020000 >> 29 is 4.
bool uncached(std::uint32_t a) { return (a >> 29) == 5; }

// A range given by kseg0 or kseg1 address, as physical addresses.
AddressRange physical(const AddressRange& range, const std::string& what) {
  if (!in_kseg01(range.begin) || range.end < range.begin || range.end - range.begin > max_ram_bytes)
    throw std::invalid_argument(what + " must be kseg0 or kseg1 ranges with begin <= end");
  const std::uint32_t begin = range.begin & 0x1FFFFFFFu;
  // The length is added to the masked begin instead of masking end: for 0x9FFFF000..0xA0000000 the
  // end becomes 0x20000000, where masking it would give 0, an end below the begin.
  return {begin, begin + (range.end - range.begin)};
}

}  // namespace

// One emulated run: the engine, the cache model and the Result the hooks fill in. The engine holds
// this object's address as the user pointer of its hooks and MMIO callbacks, so the object has to
// stay where it was built until the destructor closes the engine.
struct Board::Impl {
  Config cfg;
  uc_engine* uc = nullptr;
  std::vector<std::uint8_t> lines;
  std::uint32_t entry = 0;  // of the loaded image
  bool loaded = false;
  bool ran = false;

  Result r;
  bool stopped = false;
  std::uint32_t board_config = 0;
  std::uint32_t busy_left = 0;
  // block_start and block_end bound the block last let through by block(), and faults found in
  // mid-block are reported at its start. prev_block holds the same start until the next block is
  // accepted, which is how a jump from the loader into the kernel is recognised.
  std::uint32_t block_start = 0, block_end = 0, prev_block = 0;
  std::unordered_set<std::uint32_t> hooked;
  std::vector<AddressRange> allowed_physical;  // Config::allowed_writes as physical addresses
  AddressRange watch_physical{0, 0};           // Config::read_watch as physical addresses

  explicit Impl(const Config& c) : cfg(c) {
    if (cfg.ram_bytes == 0 || cfg.ram_bytes % 4096 != 0 || cfg.ram_bytes > max_ram_bytes)
      throw std::invalid_argument("RAM size must be a nonzero multiple of 4 KiB up to 384 MiB");
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_74KF), "select the CPU model");
    // Mapped at kseg0, the RAM is physical 0 up; kseg1 aliases it.
    check(uc_mem_map(uc, kseg0_base, cfg.ram_bytes, UC_PROT_ALL), "map RAM");
    check(uc_mmio_map(uc, uart_address, uart_page_bytes, &Impl::uart_read, this, &Impl::uart_write, this),
          "map the UART");
    lines.assign(cfg.ram_bytes / line_bytes, 0);
    // profile_add finds its first range by binary search and then walks forward, which works just
    // for sorted ranges without overlap. Ranges may touch: one may begin where the one before
    // ends.
    for (std::size_t i = 0; i < cfg.profile.size(); ++i)
      if (cfg.profile[i].begin >= cfg.profile[i].end || (i > 0 && cfg.profile[i].begin < cfg.profile[i - 1].end))
        throw std::invalid_argument("profile ranges must be non-empty, sorted and disjoint");
    r.profile.assign(cfg.profile.size(), 0);
    for (const AddressRange& range : cfg.allowed_writes)
      allowed_physical.push_back(physical(range, "allowed write ranges"));
    if (cfg.read_watch) watch_physical = physical(*cfg.read_watch, "the read watch");
    board_config = cfg.config;
    busy_left = cfg.uart_busy_reads;
  }
  ~Impl() {
    if (uc) uc_close(uc);
  }

  static void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("board: cannot ") + what + ": " + uc_strerror(err));
  }

  void add_hook(int type, void* callback, std::uint64_t begin, std::uint64_t end) {
    uc_hook h;
    check(uc_hook_add(uc, &h, type, callback, this, begin, end), "add a hook");
  }

  // Physical line index of a kseg0/kseg1 address, or -1 outside RAM.
  std::int64_t line_of(std::uint32_t a) const {
    if (!in_kseg01(a)) return -1;
    // Dropping the segment bits makes 0x80060000 and 0xA0060000 both physical 0x60000, so a store
    // through one segment marks the line that a fetch through the other checks.
    const std::uint32_t p = a & 0x1FFFFFFFu;
    return p < cfg.ram_bytes ? std::int64_t{p / line_bytes} : -1;
  }

  std::uint32_t reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  void set_reg(int id, std::uint32_t v) { uc_reg_write(uc, id, &v); }
  std::uint32_t gpr(std::uint32_t n) const { return n == 0 ? 0 : reg(UC_MIPS_REG_0 + static_cast<int>(n)); }
  std::uint32_t word_at(std::uint32_t a) const {
    std::uint8_t b[4] = {};
    if (uc_mem_read(uc, a, b, 4) != UC_ERR_OK) return 0;
    return host::be32(b, 0);
  }

  Registers read_registers(std::uint32_t pc) const {
    Registers regs;
    regs.pc = pc;
    for (std::uint32_t i = 1; i < 32; ++i) regs.gpr[i] = gpr(i);
    regs.hi = reg(UC_MIPS_REG_HI);
    regs.lo = reg(UC_MIPS_REG_LO);
    return regs;
  }

  void stop(Outcome outcome, std::uint32_t pc, std::string fault = {}, std::uint32_t address = 0) {
    // The first stop wins. uc_emu_stop is a request, and further hooks may fire before the engine
    // returns, so a later fault must not overwrite the outcome; block and watched_insn test
    // stopped for the same reason.
    if (stopped) return;
    stopped = true;
    r.outcome = outcome;
    r.stop_pc = pc;
    r.fault = std::move(fault);
    r.fault_address = address;
    uc_emu_stop(uc);
  }
  void fail(std::uint32_t pc, std::string why, std::uint32_t address) {
    stop(Outcome::fault, pc, std::move(why), address);
  }

  // ---- code discovery ------------------------------------------------------

  static bool watched(std::uint32_t w, std::uint32_t pc) {
    if (mips::is_mtc0(w) || mips::is_cache(w) || mips::is_sync(w)) return true;
    if (mips::is_mfc0(w)) return mips::cp0_sel(w) == 0 && (mips::rd(w) == 12 || mips::rd(w) == 16);
    return mips::is_branch_to_self(w, pc);
  }

  // Scan one line as it will be fetched through `segment`; hook every watched
  // instruction not yet hooked. True if one lies in [from, to).
  bool scan_line(std::int64_t line, std::uint32_t segment, std::uint32_t from, std::uint32_t to) {
    std::uint8_t b[line_bytes];
    const std::uint32_t phys = static_cast<std::uint32_t>(line) * line_bytes;
    // The bytes are read through kseg0, where RAM is mapped, whichever segment the fetch uses; the
    // hook below needs the address as fetched, since pc carries the segment.
    uc_mem_read(uc, kseg0_base + phys, b, line_bytes);
    bool inside = false;
    for (std::uint32_t i = 0; i < line_bytes; i += 4) {
      const std::uint32_t w = host::be32(b, i);
      const std::uint32_t va = segment | (phys + i);
      if (!watched(w, va) || hooked.count(va)) continue;
      if (hooked.size() >= cfg.limits.watched_instructions) {
        fail(va, "more than " + std::to_string(cfg.limits.watched_instructions) +
                     " distinct CP0 move, CACHE, SYNC and halt-loop addresses run; the next at " + hex(va),
             va);
        return false;
      }
      hooked.insert(va);
      add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_watched), va, va);
      // Any block already translated over this word lacks the hook.
      uc_ctl_remove_cache(uc, std::uint64_t{va}, std::uint64_t{va} + 4);
      if (va >= from && va < to) inside = true;
    }
    return inside;
  }

  // ---- hooks ---------------------------------------------------------------

  static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    static_cast<Impl*>(self)->block(static_cast<std::uint32_t>(address), size);
  }
  // Runs before the block's first instruction. The cache check and the scan come first, then the
  // kernel entry test and the budget; the counts and block bounds change last. A return on the way
  // therefore leaves them alone, and a block sent round again for its hooks is counted once.
  void block(std::uint32_t a, std::uint32_t size) {
    if (stopped) return;
    const std::uint32_t end = a + size;
    // An uncached fetch bypasses the instruction cache, so a stale copy there does no harm, but
    // data still held dirty in the data cache would be missed.
    const std::uint8_t bad = uncached(a) ? line_dirty : line_dirty | line_stale;
    bool rescan = false;
    const std::int64_t first = line_of(a), last = line_of(end - 1);
    if (first >= 0 && last >= first) {
      for (std::int64_t l = first; l <= last; ++l) {
        const std::uint8_t f = lines[l];
        if (f & bad) {
          const std::uint32_t line_va = (a & 0xE0000000u) | static_cast<std::uint32_t>(l * line_bytes);
          fail(a, "stale instruction fetch at " + hex(std::max(a, line_va)) + ": line " + hex(line_va) +
                      ((f & line_dirty) ? " is dirty in the data cache" : " is stale in the instruction cache"),
               line_va);
          return;
        }
        if (!(f & line_scanned)) {
          rescan |= scan_line(l, a & 0xE0000000u, a, end);
          if (stopped) return;
          lines[l] |= line_scanned;
        }
      }
    }
    if (stopped) return;
    if (rescan) {
      // Translate this block again, now with its hooks, before any of it runs.
      uc_ctl_remove_cache(uc, std::uint64_t{a}, std::uint64_t{end});
      set_reg(UC_MIPS_REG_PC, a);
      return;
    }
    // The entry address alone is not enough: the block before must have started at or above
    // loader_base, and just the first such arrival counts. Testing here, before n is added, keeps
    // the kernel's first block out of loader_instructions. The rescan return above leaves
    // prev_block as it was, so the second try still sees the loader.
    if (a == cfg.kernel_entry && prev_block >= cfg.loader_base && !r.kernel_entry) {
      r.kernel_entry = read_registers(a);
      r.loader_instructions = r.instructions;
      if (!cfg.run_kernel) {
        stop(Outcome::kernel_entered, a);
        return;
      }
    }
    const std::uint64_t n = size / 4;
    // The block is charged whole before it runs. With a budget of 100 and 98 counted, a block of 3
    // is refused and the count stays at 98.
    if (r.instructions + n > cfg.max_instructions) {
      fail(a, "hang: instruction budget of " + std::to_string(cfg.max_instructions) + " exhausted at " + hex(a), a);
      r.hang = true;
      return;
    }
    r.instructions += n;
    if (!cfg.profile.empty()) profile_add(a, end, 1);
    prev_block = a;
    block_start = a;
    block_end = end;
  }

  // Adds (or takes back) the instructions of [from, to) to the ranges they lie in.
  void profile_add(std::uint32_t from, std::uint32_t to, std::int64_t sign) {
    const auto& ranges = cfg.profile;
    // upper_bound gives the first range that begins after from; the one before it is the last that
    // can contain from, so the walk starts one step back.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), from,
                               [](std::uint32_t a, const ProfileRange& range) { return a < range.begin; });
    if (it != ranges.begin()) --it;
    for (; it != ranges.end() && it->begin < to; ++it) {
      // Counts the overlap in four-byte instructions: block 0x100..0x120 against range
      // 0x110..0x200 gives (0x120 - 0x110) / 4 = 4.
      const std::uint32_t lo = std::max(from, it->begin), hi = std::min(to, it->end);
      if (lo < hi) r.profile[static_cast<std::size_t>(it - ranges.begin())] += sign * ((hi - lo) / 4);
    }
  }

  static void on_watched(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Impl*>(self)->watched_insn(static_cast<std::uint32_t>(address));
  }
  // Called before the instruction executes, so the registers still hold its operands. MTC0, Status
  // reads, CACHE and SYNC are recorded and then left to the engine; a Config read is carried out
  // here instead, and a branch to itself ends the run.
  void watched_insn(std::uint32_t pc) {
    if (stopped) return;
    const std::uint32_t w = word_at(pc);  // the code may have changed since the scan
    if (mips::is_mtc0(w)) {
      const std::uint32_t rd = mips::rd(w), sel = mips::cp0_sel(w), value = gpr(mips::rt(w));
      keep(r.cp0_writes, Cp0Write{cp0_label(rd, sel), rd, sel, value, pc}, cfg.limits.cp0_accesses,
           r.dropped.cp0_writes);
      if (rd == 16 && sel == 0) board_config = value;
    } else if (mips::is_mfc0(w)) {
      const std::uint32_t rd = mips::rd(w), sel = mips::cp0_sel(w);
      if (sel != 0 || (rd != 12 && rd != 16)) return;
      if (rd == 12) {
        keep(r.cp0_reads, Cp0Access{"Status", rd, sel, reg(UC_MIPS_REG_CP0_STATUS), pc}, cfg.limits.cp0_accesses,
             r.dropped.cp0_reads);
        return;
      }
      // Unicorn's Config is its CPU model's; the board's is returned instead,
      // by doing the move here and going on after it.
      if (mips::has_delay_slot(word_at(pc - 4))) {
        fail(pc, "MFC0 of Config in a delay slot at " + hex(pc) + " is not modelled", pc);
        return;
      }
      keep(r.cp0_reads, Cp0Access{"Config", rd, sel, board_config, pc}, cfg.limits.cp0_accesses, r.dropped.cp0_reads);
      if (mips::rt(w) != 0) set_reg(UC_MIPS_REG_0 + static_cast<int>(mips::rt(w)), board_config);
      // The rest of this block runs again as a new block and is counted there.
      if (pc >= block_start && pc + 4 <= block_end) {
        // block() has charged the whole block already. For a block 0x100..0x120 with the move at
        // 0x104, 8 were counted; (0x120 - 0x108) / 4 = 6 are taken back, leaving the 2 that are
        // done, and the new block at 0x108 adds its 6.
        r.instructions -= (block_end - (pc + 4)) / 4;
        if (!cfg.profile.empty()) profile_add(pc + 4, block_end, -1);
      }
      // Writing pc in a hook makes Unicorn leave the current block and resume at the new address,
      // so the engine's own MFC0 does not run and overwrite the register.
      set_reg(UC_MIPS_REG_PC, pc + 4);
    } else if (mips::is_cache(w)) {
      const std::uint32_t op = mips::rt(w);
      const std::uint32_t ea = gpr(mips::rs(w)) + static_cast<std::uint32_t>(mips::simm16(w));
      const std::uint32_t line = ea & ~(line_bytes - 1);
      CacheOp::Kind kind = CacheOp::Kind::other;
      const std::int64_t l = line_of(ea);
      if (op == cache_op_wbinv_d) {
        kind = CacheOp::Kind::d_wbinv;
        ++r.cache_counts.d_wbinv;
        // Write-back clears dirty but leaves stale: code stored through kseg0 needs the data
        // operation and the instruction operation on its line before it can be fetched from there.
        if (l >= 0) lines[l] &= static_cast<std::uint8_t>(~line_dirty);
      } else if (op == cache_op_inv_i) {
        kind = CacheOp::Kind::i_inv;
        ++r.cache_counts.i_inv;
        if (l >= 0) lines[l] &= static_cast<std::uint8_t>(~line_stale);
      } else {
        ++r.cache_counts.other;
      }
      if (!r.cache_counts.first_line) r.cache_counts.first_line = line;
      r.cache_counts.last_line = line;
      if (cfg.record_cache_lines)
        keep(r.cache_ops, CacheOp{kind, static_cast<std::uint8_t>(op), line, pc}, cfg.limits.cache_ops,
             r.dropped.cache_ops);
    } else if (mips::is_sync(w)) {
      ++r.cache_counts.sync;
      if (cfg.record_cache_lines)
        keep(r.cache_ops, CacheOp{CacheOp::Kind::sync, 0, 0, pc}, cfg.limits.cache_ops, r.dropped.cache_ops);
    } else if (mips::is_branch_to_self(w, pc)) {
      stop(Outcome::halted, pc);
    }
  }

  template <typename T>
  static void keep(std::vector<T>& list, T entry, std::size_t limit, std::uint64_t& dropped) {
    // Keeps the earliest entries and counts the rest, so a runaway program cannot grow the list
    // without bound.
    if (list.size() < limit)
      list.push_back(std::move(entry));
    else
      ++dropped;
  }

  static std::string cp0_label(std::uint32_t reg, std::uint32_t sel) {
    if (const char* n = mips::cp0_name(reg, sel)) return n;
    return "CP0_" + std::to_string(reg) + "_" + std::to_string(sel);
  }

  static void on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    static_cast<Impl*>(self)->write(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size));
  }
  void write(std::uint32_t a, std::uint32_t size) {
    // This test has to precede line_of, which gives -1 for the alias because it lies past RAM, and
    // the store would then be ignored.
    if ((a & ~(uart_page_bytes - 1)) == uart_cached_alias) {
      fail(block_start, "UART write through the cached segment at " + hex(a), a);
      return;
    }
    const std::int64_t first = line_of(a);
    if (first < 0) return;
    // An uncached store reaches memory at once, so it leaves nothing dirty, but the instruction
    // cache may hold the old bytes. A cached store raises both problems.
    const std::uint8_t mark = uncached(a) ? line_stale : line_dirty | line_stale;
    const std::int64_t last = line_of(a + size - 1);
    // A store may straddle two lines; if its last byte falls outside RAM, last is -1 and max keeps
    // the loop on the first line.
    for (std::int64_t l = first; l <= std::max(first, last); ++l)
      lines[l] = static_cast<std::uint8_t>((lines[l] & ~line_scanned) | mark);
    if (!allowed_physical.empty()) check_allowed(a, size);
    if (cfg.stack_watch && a >= cfg.stack_watch->low && a < cfg.stack_watch->high &&
        (!r.stack_low_water || a < *r.stack_low_water))
      r.stack_low_water = a;
  }

  void check_allowed(std::uint32_t a, std::uint32_t size) {
    const std::uint32_t p = a & 0x1FFFFFFFu;
    // The store must fit in one range: with a range ending at 0x1002, a word at 0x1000 has 2 bytes
    // left and counts as outside, as does a store split across two adjoining ranges. Comparing
    // size with the remainder avoids an overflowing sum.
    for (const AddressRange& range : allowed_physical)
      if (p >= range.begin && p < range.end && size <= range.end - p) return;
    if (r.writes_outside++ == 0) r.first_write_outside = StrayWrite{a, size, storing_pc(a)};
  }

  // During a store Unicorn's pc still holds the start of the block, but the
  // general registers are current: the store is the first one in the block
  // whose base and offset give the address (word-wise, for SWL and SWR).
  std::uint32_t storing_pc(std::uint32_t a) const {
    for (std::uint32_t pc = block_start; pc < block_end; pc += 4) {
      const std::uint32_t w = word_at(pc);
      if (mips::is_store(w) && ((gpr(mips::rs(w)) + static_cast<std::uint32_t>(mips::simm16(w))) & ~3u) == (a & ~3u))
        return pc;
    }
    return block_start;
  }

  static void on_watched_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const auto a = static_cast<std::uint32_t>(address);
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint32_t p = a & 0x1FFFFFFFu;
    const AddressRange& watch = impl->watch_physical;
    // The hook begins three bytes early, so the overlap is tested here. For a watch from 0x1000,
    // four bytes read at 0xFFD reach 0x1000 and are kept; one byte read there is not.
    if (impl->stopped || p >= watch.end || p + n <= watch.begin) return;
    keep(impl->r.watched_reads, DataRead{a, n}, impl->cfg.limits.watched_reads, impl->r.dropped.watched_reads);
  }

  static void on_cached_uart_read(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->fail(impl->block_start, "UART read through the cached segment at " + hex(static_cast<std::uint32_t>(address)),
               static_cast<std::uint32_t>(address));
  }

  static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                          void* self) {
    auto* impl = static_cast<Impl*>(self);
    const char* kind = type == UC_MEM_WRITE_UNMAPPED ? "write" : type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
    const auto a = static_cast<std::uint32_t>(address);
    // A failed fetch is reported at the address that could not be fetched; a load or store, at the
    // start of its block.
    const std::uint32_t pc = type == UC_MEM_FETCH_UNMAPPED ? a : impl->block_start;
    impl->fail(pc, std::string("unmapped ") + kind + " of " + std::to_string(size) + " bytes at " + hex(a), a);
    // False tells Unicorn that the page was not supplied, so the engine gives up with an error;
    // run() keeps the fault recorded here because stopped is set.
    return false;
  }

  static void on_interrupt(uc_engine*, std::uint32_t number, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->fail(impl->block_start, "CPU exception: " + exception_name(number) + " in the block at " +
                                      hex(impl->block_start),
               impl->block_start);
  }

  // ---- UART ----------------------------------------------------------------

  static std::uint64_t uart_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    return static_cast<Impl*>(self)->uart_access(UartAccess::Kind::read, static_cast<std::uint32_t>(offset), size, 0);
  }
  static void uart_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    static_cast<Impl*>(self)->uart_access(UartAccess::Kind::write, static_cast<std::uint32_t>(offset), size,
                                          static_cast<std::uint32_t>(value));
  }
  std::uint32_t uart_access(UartAccess::Kind kind, std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (stopped) return 0;
    const bool reading = kind == UartAccess::Kind::read;
    const char* what = reading ? "read" : "write";
    if (size != 4) {
      fail(block_start, "UART: " + std::to_string(size) + "-byte " + what + " at register +" + hex(offset).substr(6) +
                            " (only 32-bit accesses)", uart_address + offset);
      return 0;
    }
    if (reading ? offset != uart_lsr : offset != uart_thr) {
      fail(block_start, std::string("UART: ") + what + " of register +" + hex(offset).substr(6) +
                            (reading ? " (only the line status register is read)"
                                     : " (only the transmit holding register is written)"),
           uart_address + offset);
      return 0;
    }
    if (reading) {
      value = 0x60;  // THRE and TEMT: idle
      // The first uart_busy_reads polls return 0, so a program that waits for THRE has to go round
      // that many times before it sees the bit.
      if (busy_left > 0) {
        --busy_left;
        value = 0x00;
      }
    } else {
      if (r.console.size() < cfg.limits.console_bytes)
        r.console.push_back(static_cast<char>(value & 0xFF));
      else
        ++r.dropped.console_bytes;
      if (cfg.console_sink) cfg.console_sink(static_cast<std::uint8_t>(value & 0xFF));
    }
    keep(r.uart, UartAccess{kind, offset, value}, cfg.limits.uart_accesses, r.dropped.uart_accesses);
    return value;
  }

  // ---- run -----------------------------------------------------------------

  void install_hooks() {
    // A begin above the end, here 1 and 0, is how Unicorn is asked for the whole address space.
    add_hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::on_unmapped), 1, 0);
    add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_interrupt), 1, 0);
    if (cfg.read_watch && watch_physical.end > watch_physical.begin) {
      // Through either segment; from three bytes early, for a word that
      // starts before the range and reaches into it.
      const std::uint32_t from = watch_physical.begin >= 3 ? watch_physical.begin - 3 : 0;
      for (std::uint32_t segment : {kseg0_base, kseg1_base})
        add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Impl::on_watched_read), segment | from,
                 (segment | watch_physical.end) - 1);
    }
    // With models off, the block, store and cached-UART hooks are left out: the cache model does
    // not apply, the instruction counts stay 0 and the kernel entry is not noticed.
    if (!cfg.models) return;
    add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), 1, 0);
    add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_write), 1, 0);
    add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Impl::on_cached_uart_read), uart_cached_alias,
             uart_cached_alias + uart_page_bytes - 1);
  }

  Result run() {
    // Hooks, counters and line flags are left as the run ends them, so a second run would start
    // from used state.
    if (ran) throw std::logic_error("Board::run: a board runs once");
    if (!loaded) throw std::logic_error("Board::run: no image loaded");
    ran = true;
    install_hooks();
    for (std::uint32_t i = 1; i < 32; ++i) set_reg(UC_MIPS_REG_0 + static_cast<int>(i), cfg.firmware.gpr[i]);
    set_reg(UC_MIPS_REG_HI, cfg.firmware.hi);
    set_reg(UC_MIPS_REG_LO, cfg.firmware.lo);
    set_reg(UC_MIPS_REG_CP0_STATUS, cfg.status);
    block_start = entry;
    // With the models on, the hooks end the run, at a halt loop, the kernel entry or a fault;
    // without them it ends at cfg.until.
    const uc_err err = uc_emu_start(uc, entry, cfg.models ? never_reached : cfg.until, 0, 0);
    // No hook has given a reason, so it is worked out from what the engine returned. When one has,
    // an engine error that follows from it is ignored.
    if (!stopped) {
      const std::uint32_t pc = reg(UC_MIPS_REG_PC);
      if (err != UC_ERR_OK)
        fail(block_start, std::string("emulation stopped: ") + uc_strerror(err) + " near " + hex(block_start),
             block_start);
      else if (!cfg.models)
        stop(Outcome::halted, pc);
      else
        fail(pc, "emulation stopped unexpectedly at " + hex(pc), pc);
    }
    r.at_stop = read_registers(r.stop_pc);
    if (!r.kernel_entry) r.loader_instructions = r.instructions;
    // When the kernel ran too, its own end, even a fault, moves to kernel_run, and outcome reports
    // that the loader got as far as entering it.
    if (r.kernel_entry && cfg.run_kernel) {
      r.kernel_run = r.outcome;
      r.outcome = Outcome::kernel_entered;
    }
    return r;
  }
};

Board::Board(const Config& config) : impl_(std::make_unique<Impl>(config)) {}
Board::~Board() = default;

void Board::load(const Image& image) {
  const std::uint32_t a = image.load_address;
  const std::uint64_t end = std::uint64_t{a} + image.bytes.size();
  // The end is held to RAM within the image's own segment: with 0x01000000 bytes of RAM, a kseg0
  // image may end at 0x81000000 at the latest.
  if (!in_kseg01(a) || (a & 3) != 0 || end > (a & 0xE0000000u) + std::uint64_t{impl_->cfg.ram_bytes}) {
    const std::uint32_t segment = in_kseg01(a) ? (a & 0xE0000000u) : kseg0_base;
    throw ImageError("segment " + hex(a) + ".." + hex(end) + " lies outside RAM (" + hex(segment) + ".." +
                     hex(std::uint64_t{segment} + impl_->cfg.ram_bytes) + ")");
  }
  write_memory(a, image.bytes);
  impl_->entry = image.entry;
  impl_->loaded = true;
}

void Board::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (uc_mem_write(impl_->uc, address, bytes.data(), bytes.size()) != UC_ERR_OK)
    throw ImageError("cannot write " + std::to_string(bytes.size()) + " bytes at " + hex(address));
  // The firmware leaves what it loaded visible to instruction fetch.
  const std::int64_t first = impl_->line_of(address);
  const std::int64_t last = impl_->line_of(address + static_cast<std::uint32_t>(bytes.size()) - 1);
  // Zero clears the scanned flag as well, so code put here is scanned at its next fetch. Outside
  // RAM first is -1 and no flags are touched.
  for (std::int64_t l = first; first >= 0 && l <= last; ++l) impl_->lines[l] = 0;
}

std::vector<std::uint8_t> Board::read_memory(std::uint32_t address, std::uint32_t size) const {
  std::vector<std::uint8_t> out(size);
  if (size != 0 && uc_mem_read(impl_->uc, address, out.data(), size) != UC_ERR_OK)
    throw std::out_of_range("cannot read " + std::to_string(size) + " bytes at " + hex(address));
  return out;
}

std::uint32_t Board::read_word(std::uint32_t address) const {
  return host::be32(read_memory(address, 4), 0);
}

std::uint32_t Board::unclean_lines(std::uint32_t address, std::uint32_t size) const {
  std::uint32_t count = 0;
  // Starts at the line that holds address, so a partly covered line counts whole. The 64-bit
  // counter lets a range ending at the top of the address space finish.
  for (std::uint64_t a = address & ~(line_bytes - 1); a < std::uint64_t{address} + size; a += line_bytes) {
    const std::int64_t l = impl_->line_of(static_cast<std::uint32_t>(a));
    if (l >= 0 && (impl_->lines[l] & (line_dirty | line_stale))) ++count;
  }
  return count;
}

Result Board::run() { return impl_->run(); }

Result boot(const Image& image, const Config& config) {
  Board board(config);
  board.load(image);
  return board.run();
}

}  // namespace sim
