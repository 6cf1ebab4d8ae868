#pragma once
// Links the loader around a payload stream into the block (loader.bin) with
// the cross linker, and reports the layout the link worked out.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace image {

// The cross tools' prefix when neither --cross-compile nor CROSS_COMPILE sets one.
#ifndef QUORVEL_CROSS_COMPILE
#define QUORVEL_CROSS_COMPILE "mips-linux-gnu-"
#endif
inline constexpr const char* default_cross_compile = QUORVEL_CROSS_COMPILE;

// Where the loader's target outputs and the cross linker are found.
struct LinkInputs {
  std::filesystem::path target_out;  // holds libquorvel_loader.a and loader.ld
  std::string cross_ld = std::string(default_cross_compile) + "ld";  // looked up on PATH unless it holds a '/'
};

struct LinkedBlock {
  std::vector<std::uint8_t> block;  // payload_end - link_address bytes from link_address
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t bss_start = 0;
  std::uint32_t bss_end = 0;
  std::uint32_t stack_top = 0;
  std::uint32_t workspace_start = 0;
  std::uint32_t code_bytes = 0;     // startup and the other routines
  std::uint32_t strings_bytes = 0;  // the strings area
  std::map<std::string, std::uint32_t> symbols;  // every symbol of the linked loader, by name
};

// The inputs for the tool at `executable`: the loader's archive and linker
// script in ../share/quorvel beside an installed tool, or in ../target-out
// beside one in the build tree; the linker named by `cross_compile` + "ld".
// Nothing and one line in `error` when neither place holds them.
std::optional<LinkInputs> find_link_inputs(const std::filesystem::path& executable, const std::string& cross_compile,
                                           std::string& error);

// The loader's share of every block, code and strings: where the stream starts.
// The loader's code keeps its length whatever the stream, so a link around a
// stand-in stream tells it.
std::optional<std::uint32_t> loader_bytes(const LinkInputs& inputs, std::string& error);

// On failure returns nothing and puts one line of explanation into `error`.
std::optional<LinkedBlock> link_block(const std::vector<std::uint8_t>& stream, const LinkInputs& inputs,
                                      std::string& error);

}  // namespace image
