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

// Where the loader's target outputs and the cross linker are found.
struct LinkInputs {
  std::filesystem::path target_out;  // holds libquorvel_loader.a and loader.ld
  std::string cross_ld = "mips-linux-gnu-ld";  // looked up on PATH unless it holds a '/'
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

// The default inputs for a tool that runs from build/bin.
LinkInputs default_link_inputs(const std::filesystem::path& executable);

// On failure returns nothing and puts one line of explanation into `error`.
std::optional<LinkedBlock> link_block(const std::vector<std::uint8_t>& stream, const LinkInputs& inputs,
                                      std::string& error);

}  // namespace image
