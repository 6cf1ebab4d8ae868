#pragma once
// The limits that hold the layout together. The loader tests none of them at
// run time, so the build must.
#include <string>

#include "image/link.h"

namespace image {

// The copy limit: startup copies the block word by word upward from the load
// address to the link address, up to bss_start; if the ranges overlapped it
// would overwrite source words before reading them. Empty when it holds.
std::string copy_limit_problem(const LinkedBlock& block);

}  // namespace image
