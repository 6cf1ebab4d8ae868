// The two memory routines that GCC may call on its own even in freestanding
// code, for struct copies and for loops it recognises. Byte loops: the loader
// copies a few bytes at a time. The compiler must not turn the loops back
// into calls to themselves.
#include <cstddef>

extern "C" {

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* destination,
                                                                            const void* source,
                                                                            std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  while (count--) *to++ = *from++;
  return destination;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* destination, int value,
                                                                            std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  while (count--) *to++ = static_cast<unsigned char>(value);
  return destination;
}

}  // extern "C"
