// The tools as `cmake --install` lays them out: both in PREFIX/bin, the
// loader's archive and linker script in PREFIX/share/quorvel, found from the
// installed quorvel-image's own place, away from the build tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(InstalledTools, BuildAndBootAnImageFromATemporaryPrefix) {
  const host::ScratchDirectory scratch("quorvel-install");
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const fs::path prefix = scratch / "prefix";
  const auto install = host::run_process({QUORVEL_CMAKE, "--install", QUORVEL_BUILD_DIR, "--prefix", prefix.string()},
                                         host::RunOptions().merged());
  ASSERT_TRUE(install.succeeded()) << install.failure() << "\n" << install.out;
  for (const char* file : {"bin/quorvel-image", "bin/quorvel-boot", "share/quorvel/libquorvel_loader.a",
                           "share/quorvel/loader.ld"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

  const auto build = host::run_process(
      {(prefix / "bin/quorvel-image").string(), QUORVEL_SAMPLE_KERNEL, "-o", (scratch / "out").string()});
  ASSERT_EQ(build.exit_status, 0) << build.err;
  EXPECT_TRUE(build.out.starts_with("kernel ")) << build.out;
  const auto boot = host::run_process({(prefix / "bin/quorvel-boot").string(), (scratch / "out/loader.elf").string()});
  EXPECT_EQ(boot.exit_status, 0) << boot.err;
  EXPECT_NE(boot.out.find("Starting kernel at 80060000"), std::string::npos) << boot.out;

  // Without its share/quorvel the installed tool names where it looked.
  fs::rename(prefix / "share/quorvel", prefix / "share/elsewhere");
  const auto lost = host::run_process(
      {(prefix / "bin/quorvel-image").string(), QUORVEL_SAMPLE_KERNEL, "-o", (scratch / "out2").string()});
  EXPECT_EQ(lost.exit_status, 1);
  EXPECT_NE(lost.err.find("cannot find the loader's libquorvel_loader.a and loader.ld in " +
                          (prefix / "share/quorvel").string()),
            std::string::npos)
      << lost.err;
  EXPECT_FALSE(fs::exists(scratch / "out2"));
}

}  // namespace
