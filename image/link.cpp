/*
 * Links the loader archive and a payload stream into one block and reads the result back out of
 * the linked ELF file. link_block writes the stream to a scratch directory, runs the cross linker,
 * looks up the layout symbols, checks them against each other and only then cuts out the bytes.
 * find_link_inputs supplies the directory and linker name it needs, and loader_bytes calls it with
 * a dummy stream to measure the loader alone. Failures return nothing and leave the reason in
 * `error`.
 */
#include "image/link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "boot/layout.h"
#include "tools/common/elf32.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace image {
namespace {

namespace fs = std::filesystem;

// Leading blank lines and spaces are skipped: "\n ld: bad\nmore" gives "ld: bad". With no newline
// left the count is huge and substr stops at the end of the text.
std::string first_line(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

// Runs the cross linker. Returns true when it ran and exited with status 0;
// otherwise sets `error` to its first line of complaint.
bool run_linker(const std::vector<std::string>& arguments, std::string& error) {
  const host::ProcessResult ran = host::run_process(arguments, host::RunOptions().merged());
  if (ran.succeeded()) return true;
  // A linker that could not be started is reported by its errno value; one that ran and failed, by
  // its first line of output.
  if (ran.spawn_error != 0) {
    error = ran.spawn_error == ENOENT ? "cross linker not found: " + arguments[0]
                                      : "cannot run " + arguments[0] + ": " + std::strerror(ran.spawn_error);
    return false;
  }
  const std::string why = first_line(ran.out);
  error = "cross linker failed" + (why.empty() ? std::string() : ": " + why);
  return false;
}

// The allocated contents of the linked file from `start` up to `end`, which
// its sections must cover without a gap.
std::optional<std::vector<std::uint8_t>> allocated_contents(const host::Elf32View& elf, std::uint32_t start,
                                                            std::uint32_t end) {
  // `end` must not be below `start`, or the size would wrap; link_block's layout test ensures
  // that. The buffer starts as zeros, so only `covered` can tell a gap from real zero bytes.
  std::vector<std::uint8_t> out(end - start);
  std::vector<bool> covered(end - start, false);
  for (const Elf32_Shdr& s : elf.sections()) {
    // NOBITS sections have an address but no bytes in the file, so they have nothing to copy.
    if (!(s.sh_flags & SHF_ALLOC) || s.sh_type == SHT_NOBITS || s.sh_size == 0) continue;
    // A section that straddles either end is skipped whole; unless another one covers its bytes
    // inside the range, the call fails.
    if (s.sh_addr < start || s.sh_addr + s.sh_size > end) continue;
    const std::uint32_t at = s.sh_addr - start;
    const auto bytes = elf.contents(s);
    std::copy(bytes.begin(), bytes.end(), out.begin() + at);
    std::fill(covered.begin() + at, covered.begin() + at + s.sh_size, true);
  }
  for (bool c : covered)
    if (!c) return std::nullopt;
  return out;
}

}  // namespace

namespace {
constexpr const char* archive_name = "libquorvel_loader.a";
constexpr const char* script_name = "loader.ld";
}  // namespace

std::optional<LinkInputs> find_link_inputs(const fs::path& executable, const std::string& cross_compile,
                                           std::string& error) {
  // An executable /opt/q/bin/tool gives the prefix /opt/q, so /opt/q/share/quorvel is tried before
  // /opt/q/target-out.
  const fs::path prefix = executable.parent_path().parent_path();
  const fs::path places[] = {prefix / "share" / "quorvel", prefix / "target-out"};
  for (const fs::path& place : places) {
    std::error_code ec;
    // Both files must sit in the same directory, so the archive and script of different places are
    // not mixed. With `ec` a lookup error counts as not found instead of throwing.
    if (fs::is_regular_file(place / archive_name, ec) && fs::is_regular_file(place / script_name, ec))
      return LinkInputs{place, cross_compile + "ld"};
  }
  error = std::string("cannot find the loader's ") + archive_name + " and " + script_name + " in " +
          places[0].string() + " or " + places[1].string();
  return std::nullopt;
}

std::optional<std::uint32_t> loader_bytes(const LinkInputs& inputs, std::string& error) {
  // link_block looks only at the stream's length, not its content, so zeros will do. The distance
  // from the link address to payload_start is then the code and strings together.
  const auto linked = link_block(std::vector<std::uint8_t>(18, 0), inputs, error);
  if (!linked) return std::nullopt;
  return linked->payload_start - layout::link_address;
}

std::optional<LinkedBlock> link_block(const std::vector<std::uint8_t>& stream, const LinkInputs& inputs,
                                      std::string& error) {
  const fs::path archive = inputs.target_out / archive_name;
  const fs::path script = inputs.target_out / script_name;
  for (const fs::path& needed : {archive, script}) {
    if (!fs::is_regular_file(needed)) {
      error = "missing loader build output " + needed.string();
      return std::nullopt;
    }
  }

  // Must live until the linked file has been read back below, as both the linker's input and its
  // output are kept in it.
  host::ScratchDirectory scratch("quorvel-link");
  if (!scratch.ok()) {
    error = scratch.error();
    return std::nullopt;
  }
  // The linker script takes the stream by this file name.
  const fs::path payload = scratch.path() / "payload.lzma";
  const fs::path linked = scratch.path() / "loader.elf";
  if (std::string why; !host::write_file(payload, stream, why)) {
    error = "cannot write the payload stream to " + payload.string() + ": " + why;
    return std::nullopt;
  }

  // Unused routines of the archive (the SDK's allocating entry points) are
  // dropped; startup is kept as the entry.
  const std::vector<std::string> command = {
      inputs.cross_ld, "-static", "-nostdlib", "-no-pie", "--gc-sections", "-T", script.string(), "-o",
      linked.string(), archive.string(), "-b", "binary", payload.string()};
  // "-b binary" applies to the inputs after it, so the payload has to stay behind the archive,
  // which is read as object code.
  if (!run_linker(command, error)) return std::nullopt;

  const host::Bytes linked_bytes = host::file_bytes(linked);
  const auto elf = host::Elf32View::parse(linked_bytes, error);
  if (!elf) {
    error = "the linker's output: " + error;
    return std::nullopt;
  }

  LinkedBlock out;
  const std::pair<const char*, std::uint32_t*> wanted[] = {
      {"payload_start", &out.payload_start}, {"payload_end", &out.payload_end},
      {"bss_start", &out.bss_start},         {"bss_end", &out.bss_end},
      {"stack_top", &out.stack_top},         {"workspace_start", &out.workspace_start}};
  for (const auto& [name, value] : wanted) {
    const auto found = elf->symbol(name);
    if (!found) {
      error = std::string("the linked loader has no symbol ") + name;
      return std::nullopt;
    }
    *value = *found;
  }
  const auto strings_start = elf->symbol("strings_start");
  const auto startup = elf->symbol("startup");
  // These tests also guard the arithmetic: with link_address <= strings_start <= payload_start <=
  // payload_end, none of the unsigned differences can wrap. The last one catches a payload area
  // whose length is not the stream's.
  if (!strings_start || !startup || *startup != layout::link_address || *strings_start < layout::link_address ||
      *strings_start > out.payload_start || out.payload_end < out.payload_start ||
      out.payload_end - out.payload_start != stream.size()) {
    error = "the linked loader does not have the block's layout";
    return std::nullopt;
  }
  // With strings_start at 0x81801000 and payload_start at 0x81801200, the code is 0x1000 bytes and
  // the strings 0x200.
  out.code_bytes = *strings_start - layout::link_address;
  out.strings_bytes = out.payload_start - *strings_start;

  // The range stops at payload_end, so whatever the linker placed above that address stays out of
  // the block.
  auto block = allocated_contents(*elf, layout::link_address, out.payload_end);
  if (!block) {
    error = "the linked loader's sections do not form one block";
    return std::nullopt;
  }
  out.block = std::move(*block);
  out.symbols = elf->symbols();
  return out;
}

}  // namespace image
