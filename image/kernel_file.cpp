#include "image/kernel_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/common/hex.h"

namespace image {
namespace fs = std::filesystem;


std::optional<std::vector<std::uint8_t>> read_kernel(const fs::path& path, std::string& error) {
  const std::string quoted = "kernel image '" + path.string() + "'";
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    error = "cannot read " + quoted + ": no such file";
    return std::nullopt;
  }
  if (st.type() == fs::file_type::directory) {
    error = quoted + " is a directory";
    return std::nullopt;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    error = "cannot read " + quoted + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Read through the stream rather than trusting a size: pipes and devices work too,
  // and reading stops one byte past the limit.
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> chunk(1 << 20);
  while (data.size() <= max_kernel_bytes) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get());
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < chunk.size()) break;
  }
  if (std::ferror(f.get())) {
    error = "cannot read " + quoted + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (data.empty()) {
    error = quoted + " is empty";
    return std::nullopt;
  }
  if (data.size() > max_kernel_bytes) {
    const auto size = st.type() == fs::file_type::regular ? fs::file_size(path, ec) : data.size();
    error = quoted + " is too large: " + std::to_string(size) + " bytes, more than the " +
            std::to_string(max_kernel_bytes) + " (" + host::hex(max_kernel_bytes) +
            ") that fit between the load address and the link address";
    return std::nullopt;
  }
  return data;
}

}  // namespace image
