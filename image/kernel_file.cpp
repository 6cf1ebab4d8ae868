/*
 * Loads the kernel image and screens out input that cannot work. read_kernel refuses a missing
 * path, a directory, an empty file and one past the size limit, each with its own message.
 * kernel_format_warning looks at the leading bytes and only returns text, so the caller decides
 * whether to go on.
 */
#include "image/kernel_file.h"

#include <algorithm>
#include <array>
#include <bit>

#include "tools/common/bytes.h"
#include "tools/common/files.h"
#include "tools/common/hex.h"

namespace image {
namespace fs = std::filesystem;

std::optional<std::vector<std::uint8_t>> read_kernel(const fs::path& path, std::string& error) {
  const std::string quoted = "kernel image '" + path.string() + "'";
  std::error_code ec;
  // Other failures of the status call fall through to the read, whose own reason is then reported.
  const auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    error = "cannot read " + quoted + ": no such file";
    return std::nullopt;
  }
  if (st.type() == fs::file_type::directory) {
    error = quoted + " is a directory";
    return std::nullopt;
  }
  std::string why;
  auto data = host::read_file_up_to(path, max_kernel_bytes, why);
  if (!data) {
    error = "cannot read " + quoted + ": " + why;
    return std::nullopt;
  }
  if (data->empty()) {
    error = quoted + " is empty";
    return std::nullopt;
  }
  // The read may return one byte more than the limit, which is how an oversized pipe shows without
  // being drained. Exactly 0x17A0000 bytes are still accepted.
  if (data->size() > max_kernel_bytes) {
    const std::string limit = std::to_string(max_kernel_bytes) + " (" + host::hex(max_kernel_bytes) +
                              ") that fit between the load address and the link address";
    // A regular file can be asked for its full size; for anything else the only known count is
    // what was read.
    if (st.type() == fs::file_type::regular)
      error = quoted + " is too large: " + std::to_string(fs::file_size(path, ec)) + " bytes, more than the " + limit;
    else
      error = quoted + " is too large: reading stopped after " + std::to_string(data->size()) +
              " bytes, more than the " + limit;
    return std::nullopt;
  }
  return data;
}

namespace {

bool starts_with(std::span<const std::uint8_t> image, std::initializer_list<std::uint8_t> magic) {
  return image.size() >= magic.size() && std::equal(magic.begin(), magic.end(), image.begin());
}

// The .lzma header: a properties byte below 225, a dictionary size that the
// encoders write (2^n or 3 * 2^n, at least 4 KiB), and an uncompressed size
// that is unknown (all ones) or plausible.
bool looks_like_lzma(std::span<const std::uint8_t> image) {
  // Thirteen bytes are used: one of properties, four of dictionary size, eight of uncompressed
  // size.
  if (image.size() < 13 || image[0] >= 225) return false;
  std::uint32_t dict = 0;
  // Little-endian, so the highest byte goes in first: 00 00 80 00 gives 0x00800000, 8 MiB, a
  // single bit. 12 MiB passes as 3 * 4 MiB.
  for (int i = 3; i >= 0; --i) dict = dict << 8 | image[1 + i];
  const bool usual_dict = dict >= 4096 && (std::has_single_bit(dict) || (dict % 3 == 0 && std::has_single_bit(dict / 3)));
  std::uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | image[5 + i];
  return usual_dict && (size == ~std::uint64_t{0} || size < (std::uint64_t{1} << 40));
}

}  // namespace

std::string kernel_format_warning(std::span<const std::uint8_t> image) {
  const char* what = nullptr;
  // Fixed signatures go before the lzma guess, since a first byte such as 0x1F is also a valid
  // properties byte.
  if (starts_with(image, {0x7F, 'E', 'L', 'F'}))
    what = "an ELF file (a vmlinux?)";
  else if (starts_with(image, {0x27, 0x05, 0x19, 0x56}))
    what = "a U-Boot legacy image (a uImage?)";
  else if (starts_with(image, {0x1F, 0x8B}))
    what = "gzip data";
  else if (starts_with(image, {0xFD, '7', 'z', 'X', 'Z', 0x00}))
    what = "xz data";
  else if (looks_like_lzma(image))
    what = "lzma data";
  if (!what) return {};
  return std::string("the kernel image starts like ") + what +
         ", not a flat image; give the flat kernel image, as objcopy -O binary makes it";
}

}  // namespace image
