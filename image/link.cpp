#include "image/link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "boot/layout.h"
#include "image/run_program.h"
#include "image/scratch_directory.h"

namespace image {
namespace {

namespace fs = std::filesystem;

std::string first_line(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

// Runs the cross linker with its output going to `log`. Returns true when it
// ran and exited with status 0; otherwise sets `error`.
bool run_linker(const std::vector<std::string>& arguments, const fs::path& log, std::string& error) {
  const ProgramRun ran = run_program(arguments, log);
  if (ran.spawn_error != 0) {
    error = ran.spawn_error == ENOENT ? "cross linker not found: " + arguments[0]
                                      : "cannot run " + arguments[0] + ": " + std::strerror(ran.spawn_error);
    return false;
  }
  if (ran.succeeded()) return true;
  const std::vector<std::uint8_t> output = read_file(log);
  const std::string why = first_line(std::string(output.begin(), output.end()));
  error = "cross linker failed" + (why.empty() ? std::string() : ": " + why);
  return false;
}

// The few facts of the linked ELF32 big-endian executable that the block needs.
class LinkedElf {
 public:
  explicit LinkedElf(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool parse(std::string& error) {
    if (bytes_.size() < 52 || std::memcmp(bytes_.data(), "\x7f" "ELF", 4) != 0 || bytes_[4] != 1 ||
        bytes_[5] != 2) {
      error = "the linker did not write a 32-bit big-endian ELF file";
      return false;
    }
    const std::uint32_t shoff = word(32);
    const std::uint32_t shentsize = half(46);
    const std::uint32_t shnum = half(48);
    if (shentsize != 40 || std::uint64_t{shoff} + std::uint64_t{shnum} * 40 > bytes_.size()) {
      error = "the linked ELF file has a bad section header table";
      return false;
    }
    for (std::uint32_t i = 0; i < shnum; ++i) {
      const std::uint32_t at = shoff + i * 40;
      Section s{word(at + 4), word(at + 8), word(at + 12), word(at + 16), word(at + 20), word(at + 24),
                word(at + 36)};
      if (s.type != sht_nobits && std::uint64_t{s.offset} + s.size > bytes_.size()) {
        error = "the linked ELF file has a section outside the file";
        return false;
      }
      sections_.push_back(s);
    }
    for (const Section& s : sections_) {
      if (s.type != sht_symtab) continue;
      if (s.link >= sections_.size() || s.entsize != 16) {
        error = "the linked ELF file has a bad symbol table";
        return false;
      }
      const Section& names = sections_[s.link];
      for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
        const std::uint32_t name = word(at);
        if (name >= names.size) continue;
        const char* text = reinterpret_cast<const char*>(bytes_.data() + names.offset + name);
        symbols_[std::string(text, strnlen(text, names.size - name))] = word(at + 4);
      }
    }
    return true;
  }

  const std::map<std::string, std::uint32_t>& symbols() const { return symbols_; }

  std::optional<std::uint32_t> symbol(const std::string& name) const {
    const auto found = symbols_.find(name);
    if (found == symbols_.end()) return std::nullopt;
    return found->second;
  }

  // The allocated contents from `start` up to `end`, which must be covered
  // without a gap.
  std::optional<std::vector<std::uint8_t>> contents(std::uint32_t start, std::uint32_t end) const {
    std::vector<std::uint8_t> out(end - start);
    std::vector<bool> covered(end - start, false);
    for (const Section& s : sections_) {
      if (!(s.flags & shf_alloc) || s.type == sht_nobits || s.size == 0) continue;
      if (s.address < start || s.address + s.size > end) continue;
      const std::uint32_t at = s.address - start;
      std::memcpy(out.data() + at, bytes_.data() + s.offset, s.size);
      std::fill(covered.begin() + at, covered.begin() + at + s.size, true);
    }
    for (bool c : covered)
      if (!c) return std::nullopt;
    return out;
  }

 private:
  static constexpr std::uint32_t sht_symtab = 2;
  static constexpr std::uint32_t sht_nobits = 8;
  static constexpr std::uint32_t shf_alloc = 2;

  struct Section {
    std::uint32_t type, flags, address, offset, size, link, entsize;
  };

  std::uint32_t half(std::uint32_t at) const { return (bytes_[at] << 8) | bytes_[at + 1]; }
  std::uint32_t word(std::uint32_t at) const {
    return (std::uint32_t{bytes_[at]} << 24) | (std::uint32_t{bytes_[at + 1]} << 16) |
           (std::uint32_t{bytes_[at + 2]} << 8) | bytes_[at + 3];
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<Section> sections_;
  std::map<std::string, std::uint32_t> symbols_;
};

}  // namespace

LinkInputs default_link_inputs(const std::filesystem::path& executable) {
  LinkInputs inputs;
  inputs.target_out = executable.parent_path().parent_path() / "target-out";
  return inputs;
}

std::optional<LinkedBlock> link_block(const std::vector<std::uint8_t>& stream, const LinkInputs& inputs,
                                      std::string& error) {
  const fs::path archive = inputs.target_out / "libquorvel_loader.a";
  const fs::path script = inputs.target_out / "loader.ld";
  for (const fs::path& needed : {archive, script}) {
    if (!fs::is_regular_file(needed)) {
      error = "missing loader build output " + needed.string();
      return std::nullopt;
    }
  }

  ScratchDirectory scratch("quorvel-link");
  if (!scratch.ok()) {
    error = "cannot create a temporary directory: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  // The linker script takes the stream by this file name.
  const fs::path payload = scratch.path() / "payload.lzma";
  const fs::path linked = scratch.path() / "loader.elf";
  if (!write_file(payload, stream)) {
    error = "cannot write the payload stream to " + payload.string();
    return std::nullopt;
  }

  // Unused routines of the archive (the SDK's allocating entry points) are
  // dropped; startup is kept as the entry.
  const std::vector<std::string> command = {
      inputs.cross_ld, "-static", "-nostdlib", "-no-pie", "--gc-sections", "-T", script.string(), "-o",
      linked.string(), archive.string(), "-b", "binary", payload.string()};
  if (!run_linker(command, scratch.path() / "ld.log", error)) return std::nullopt;

  LinkedElf elf(read_file(linked));
  if (!elf.parse(error)) return std::nullopt;

  LinkedBlock out;
  const std::pair<const char*, std::uint32_t*> wanted[] = {
      {"payload_start", &out.payload_start}, {"payload_end", &out.payload_end},
      {"bss_start", &out.bss_start},         {"bss_end", &out.bss_end},
      {"stack_top", &out.stack_top},         {"workspace_start", &out.workspace_start}};
  for (const auto& [name, value] : wanted) {
    const auto found = elf.symbol(name);
    if (!found) {
      error = std::string("the linked loader has no symbol ") + name;
      return std::nullopt;
    }
    *value = *found;
  }
  const auto strings_start = elf.symbol("strings_start");
  const auto startup = elf.symbol("startup");
  if (!strings_start || !startup || *startup != layout::link_address || *strings_start < layout::link_address ||
      *strings_start > out.payload_start || out.payload_end < out.payload_start ||
      out.payload_end - out.payload_start != stream.size()) {
    error = "the linked loader does not have the block's layout";
    return std::nullopt;
  }
  out.code_bytes = *strings_start - layout::link_address;
  out.strings_bytes = out.payload_start - *strings_start;

  auto block = elf.contents(layout::link_address, out.payload_end);
  if (!block) {
    error = "the linked loader's sections do not form one block";
    return std::nullopt;
  }
  out.block = std::move(*block);
  out.symbols = elf.symbols();
  return out;
}

}  // namespace image
