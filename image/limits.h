#pragma once
// The limits that hold the layout together. The loader tests none of them at
// run time, so the build must.
#include <cstdint>
#include <string>

#include "image/link.h"

namespace image {

// The copy limit: startup copies the block word by word upward from the load
// address to the link address, up to bss_start; if the ranges overlapped it
// would overwrite source words before reading them. Empty when it holds.
std::string copy_limit_problem(const LinkedBlock& block);

// The same check before the link, from the loader's share of the block (code
// and strings) and the stream's length, so that a kernel that does not
// compress enough gets the byte counts instead of the linker's complaint.
std::string copy_limit_problem(std::uint64_t kernel_bytes, std::uint64_t loader_bytes, std::uint64_t stream_bytes);

}  // namespace image
