#pragma once
// Reads the kernel image and holds it to the image limit: the decoded image
// must end at or below the link address, and be at least one byte long.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boot/layout.h"

namespace image {

inline constexpr std::uint32_t max_kernel_bytes = layout::kernel_room;  // 0x17A0000

// The image's bytes, or nothing and one line in `error`. A pipe or a device is
// read no further than one byte past the limit.
std::optional<std::vector<std::uint8_t>> read_kernel(const std::filesystem::path& path, std::string& error);

// What the image's first bytes say it is when it is not a flat image (an ELF
// file, a U-Boot legacy image, gzip, xz or lzma data), or empty.
std::string kernel_format_warning(std::span<const std::uint8_t> image);

}  // namespace image
