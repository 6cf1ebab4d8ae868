// Bad inputs of the two commands, as one table: each case must end with its
// documented exit status and one error line naming the problem, print nothing
// on stdout, and leave the scratch directory exactly as it was (outputs that
// existed keep their bytes, nothing new appears, no temporary file is left).
// quorvel-boot finds a bad report path before the boot, so even then nothing
// reaches stdout.
// "Unreadable" and "unwritable" paths lie under a regular file, so that the
// cases hold when the tests run as root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/common/bytes.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/program_lookup.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uintmax_t max_kernel_bytes = 0x17A0000;  // the room below the link address

using host::file_bytes;
using Args = std::vector<std::string>;

void write(const fs::path& path, const Bytes& bytes) { ASSERT_TRUE(host::write_file(path, bytes)) << path; }

// stdout and stderr are kept apart.
host::ProcessResult run(const Args& command, const std::vector<std::string>& environment = {}) {
  return host::run_process(command, host::RunOptions().with(environment));
}

// Every entry under `dir` with its bytes (sizes only for large files).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      entries[name] = "<dir>";
    } else if (e.file_size() > (1u << 20)) {
      entries[name] = "<" + std::to_string(e.file_size()) + " bytes>";
    } else {
      const Bytes b = file_bytes(e.path());
      entries[name] = std::string(b.begin(), b.end());
    }
  }
  return entries;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A good boot image, made once from the sample kernel by the build step.
const Bytes& good_elf() {
  static const Bytes elf = [] {
    const host::ScratchDirectory dir("quorvel-badinput");
    const auto r = run({QUORVEL_IMAGE_TOOL, QUORVEL_SAMPLE_KERNEL, "-o", dir / "out"});
    Bytes b = file_bytes(dir / "out" / "loader.elf");
    if (r.exit_status != 0 || b.empty()) ADD_FAILURE() << "cannot build the good image: " << r.err;
    return b;
  }();
  return elf;
}

enum class Tool { image, boot };

struct Case {
  const char* name;
  Tool tool;
  std::string arguments;  // split at blanks, '...' quotes; "{S}" is the scratch directory, "{R}" the one above
  int status;
  const char* message;    // part of the error line
  Args environment = {};  // "NAME=value", expanded like the arguments
  // Damage beyond the common scratch contents; false when this machine cannot
  // make it (the case is then skipped).
  bool (*prepare)(const fs::path& scratch) = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Scratch contents every case starts from.
//   kernel.bin   the sample kernel          empty.bin   0 bytes
//   file         a regular file             dir/        an empty directory
//   big.bin      one byte over the room     out/        loader.bin and loader.elf of an earlier run
//   good.elf, truncated.elf, header-only.elf, x86.elf, little.elf, 64bit.elf, outside.elf,
//   object.elf, two-segments.elf, entry-outside.elf, huge.elf
void populate(const fs::path& s) {
  fs::copy_file(QUORVEL_SAMPLE_KERNEL, s / "kernel.bin");
  write(s / "empty.bin", {});
  write(s / "file", {'x'});
  fs::create_directory(s / "dir");
  write(s / "big.bin", {});
  fs::resize_file(s / "big.bin", max_kernel_bytes + 1);
  fs::create_directory(s / "out");
  write(s / "out" / "loader.bin", {'o', 'l', 'd', ' ', 'b', 'i', 'n'});
  write(s / "out" / "loader.elf", {'o', 'l', 'd', ' ', 'e', 'l', 'f'});

  const Bytes& elf = good_elf();
  ASSERT_GT(elf.size(), 200u);
  write(s / "good.elf", elf);
  write(s / "truncated.elf", Bytes(elf.begin(), elf.begin() + 100));
  write(s / "header-only.elf", Bytes(elf.begin(), elf.begin() + 30));
  Bytes x86 = elf;
  x86[18] = 0, x86[19] = 3;  // e_machine: EM_386
  write(s / "x86.elf", x86);
  Bytes little = elf;
  little[5] = 1;  // ELFDATA2LSB
  write(s / "little.elf", little);
  Bytes wide = elf;
  wide[4] = 2;  // ELFCLASS64
  write(s / "64bit.elf", wide);
  Bytes outside = elf;
  const std::uint32_t phoff = host::be32(elf, 28);
  host::put_be32(outside, phoff + 8, 0x90000000u);  // p_vaddr: beyond the board's 64 MiB
  host::put_be32(outside, phoff + 12, 0x10000000u);
  host::put_be32(outside, 24, 0x90000000u);          // e_entry: the segment's start
  write(s / "outside.elf", outside);
  Bytes object = elf;
  object[17] = 1;  // e_type: ET_REL
  write(s / "object.elf", object);
  Bytes two = elf;  // a second PT_LOAD after the first, in the gap before the segment's bytes
  std::copy(elf.begin() + phoff, elf.begin() + phoff + 32, two.begin() + phoff + 32);
  host::put_be32(two, phoff + 32 + 8, 0x80100000u);
  two[45] = 2;  // e_phnum
  write(s / "two-segments.elf", two);
  Bytes entry = elf;
  host::put_be32(entry, 24, 0x80000000u);  // e_entry: below the segment
  write(s / "entry-outside.elf", entry);
  Bytes huge = elf;
  host::put_be32(huge, phoff + 20, 0xFFFFFFFFu);  // p_memsz: 4 GiB of zero fill
  write(s / "huge.elf", huge);
}

// chattr +i needs root and a file system that keeps the flag.
bool chattr(const char* flag, const fs::path& path) {
  return host::run_process({"chattr", flag, path.string()}).succeeded();
}

// A kernel of the largest size that random bytes make incompressible.
bool random_kernel(const fs::path& s) {
  Bytes b(max_kernel_bytes);
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (auto& byte : b) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 32);
  }
  return host::write_file(s / "random.bin", b);
}

// The old loader.elf cannot be replaced (rename over it fails) but loader.bin
// can: the first rename succeeds, the second fails, the first is undone.
bool immutable_loader_elf(const fs::path& s) { return chattr("+i", s / "out" / "loader.elf"); }

// A PATH with the cross linker but without 7zz.
bool linker_only_path(const fs::path& s) {
  const auto ld = host::find_program("mips-linux-gnu-ld");
  if (!ld) return false;
  fs::create_directories(s.parent_path() / "ld-only");
  fs::create_symlink(fs::absolute(*ld), s.parent_path() / "ld-only" / "mips-linux-gnu-ld");
  return true;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The build step: a bad kernel, a bad output directory, a missing linker.
      {"image_missing_kernel", Tool::image, "{S}/nothing.bin -o {S}/out", 1,
       "cannot read kernel image '{S}/nothing.bin': no such file"},
      {"image_empty_kernel", Tool::image, "{S}/empty.bin -o {S}/out", 1, "is empty"},
      {"image_unreadable_kernel", Tool::image, "{S}/file/kernel.bin -o {S}/out", 1, "cannot read kernel image"},
      {"image_kernel_is_directory", Tool::image, "{S}/dir -o {S}/out", 1, "is a directory"},
      {"image_kernel_too_large", Tool::image, "{S}/big.bin -o {S}/out", 1, "too large: 24772609 bytes"},
      // A pipe or a device is read up to the limit, and the message says how far.
      {"image_endless_kernel", Tool::image, "/dev/zero -o {S}/out", 1,
       "'/dev/zero' is too large: reading stopped after 24772609 bytes"},
      {"image_kernel_does_not_compress", Tool::image, "{S}/random.bin -o {S}/out", 1,
       "does not compress enough: its 24772608 bytes make a ", {}, random_kernel},
      {"image_output_under_file", Tool::image, "{S}/kernel.bin -o {S}/file/out", 1, "is not a directory"},
      {"image_output_is_file", Tool::image, "{S}/kernel.bin -o {S}/file", 1, "is not a directory"},
      // Found before compressing: with no temporary directory at all, the
      // output directory is still what the error names.
      {"image_output_cannot_be_made", Tool::image, "{S}/kernel.bin -o /proc/quorvel-out", 1,
       "cannot create output directory '/proc/quorvel-out'", {"TMPDIR={R}/missing"}},
      {"image_output_name_taken_by_directory", Tool::image, "{S}/kernel.bin -o {S}/trap", 1, "loader.elf': it is a directory"},
      {"image_second_output_cannot_be_replaced", Tool::image, "{S}/kernel.bin -o {S}/out", 1,
       "cannot write '{S}/out/loader.elf': Operation not permitted", {}, immutable_loader_elf},
      {"image_no_cross_linker", Tool::image, "{S}/kernel.bin -o {S}/out", 1, "cross linker 'mips-linux-gnu-ld' not found",
       {"PATH={R}/none"}},
      {"image_cross_prefix_option", Tool::image, "--cross-compile=nowhere- {S}/kernel.bin -o {S}/out", 1,
       "cross linker 'nowhere-ld' not found"},
      {"image_cross_prefix_environment", Tool::image, "{S}/kernel.bin -o {S}/out", 1,
       "cross linker 'elsewhere-ld' not found", {"CROSS_COMPILE=elsewhere-"}},
      {"image_no_7zz", Tool::image, "{S}/kernel.bin -o {S}/out", 1, "7zz not found on PATH", {"PATH={R}/ld-only"},
       linker_only_path},
      {"image_no_output_option", Tool::image, "{S}/kernel.bin", 1, "-o DIR"},
      {"image_output_option_without_value", Tool::image, "{S}/kernel.bin -o", 1, "-o needs a value"},
      {"image_no_kernel", Tool::image, "-o {S}/out", 1, "no kernel image"},
      {"image_two_kernels", Tool::image, "{S}/kernel.bin {S}/empty.bin -o {S}/out", 1, "more than one kernel image"},
      {"image_unknown_option", Tool::image, "{S}/kernel.bin -o {S}/out --fast", 1, "unknown option '--fast'"},
      // The emulated board: a bad image, a bad report path, bad usage.
      {"boot_missing_image", Tool::boot, "{S}/nothing.elf --report {S}/out/loader.bin", 1, "nothing.elf"},
      {"boot_empty_image", Tool::boot, "{S}/empty.bin", 1, "not an ELF file"},
      {"boot_empty_raw_image", Tool::boot, "--raw {S}/empty.bin --report {S}/out/loader.bin", 1, "empty"},
      {"boot_unreadable_image", Tool::boot, "{S}/file/loader.elf", 1, "cannot open"},
      {"boot_image_is_directory", Tool::boot, "{S}/dir --report {S}/out/loader.bin", 1, "/dir: is a directory"},
      {"boot_truncated_elf", Tool::boot, "{S}/truncated.elf", 1, "outside the file"},
      {"boot_elf_header_cut", Tool::boot, "{S}/header-only.elf", 1, "not an ELF file"},
      {"boot_non_mips_elf", Tool::boot, "{S}/x86.elf", 1, "not a MIPS ELF file"},
      {"boot_little_endian_elf", Tool::boot, "{S}/little.elf", 1, "big-endian"},
      {"boot_64bit_elf", Tool::boot, "{S}/64bit.elf", 1, "32-bit"},
      {"boot_segment_outside_ram", Tool::boot, "{S}/outside.elf", 1, "outside RAM"},
      {"boot_raw_block_outside_ram", Tool::boot, "--raw --load-address 0x83ffff00 {S}/kernel.bin", 1, "outside RAM"},
      {"boot_object_file", Tool::boot, "{S}/object.elf", 1, "an ELF object file (ET_REL), not an executable"},
      {"boot_two_load_segments", Tool::boot, "{S}/two-segments.elf", 1, "more than one PT_LOAD segment"},
      {"boot_entry_outside_segment", Tool::boot, "{S}/entry-outside.elf", 1,
       "entry point 0x80000000 lies outside the PT_LOAD segment 0x80060000.."},
      {"boot_segment_larger_than_ram", Tool::boot, "{S}/huge.elf", 1,
       "PT_LOAD segment of 4294967295 bytes is larger than the board's RAM (67108864 bytes)"},
      // Read no further than the board's RAM, whatever the file's length.
      {"boot_endless_raw_image", Tool::boot, "--raw /dev/zero", 1, "/dev/zero: longer than the board's RAM"},
      {"boot_endless_elf_image", Tool::boot, "/dev/zero", 1, "/dev/zero: not an ELF file"},
      {"boot_report_is_the_image", Tool::boot, "{S}/good.elf --report {S}/out/../good.elf", 1,
       "--report {S}/out/../good.elf names the input image"},
      // Found before the boot: no console output, and an existing report stays.
      {"boot_report_under_file", Tool::boot, "{S}/good.elf --report {S}/file/report.json", 1,
       "cannot write report {S}/file/report.json: Not a directory"},
      {"boot_report_in_missing_directory", Tool::boot, "{S}/good.elf --report {S}/nothing/report.json", 1,
       "cannot write report {S}/nothing/report.json"},
      {"boot_report_is_directory", Tool::boot, "{S}/good.elf --report {S}/dir", 1, "{S}/dir: is a directory"},
      {"boot_report_names_no_file", Tool::boot, "{S}/good.elf --report {S}/nothing/", 1, "not a file name"},
      {"boot_no_image", Tool::boot, "--report {S}/out/loader.bin", 1, "no IMAGE"},
      {"boot_unknown_option", Tool::boot, "{S}/good.elf --frobnicate", 1, "unknown option --frobnicate (try --help)"},
      {"boot_bad_number", Tool::boot, "{S}/good.elf --a0 0xZZ", 1, "--a0"},
      {"boot_number_with_blank_and_sign", Tool::boot, "{S}/good.elf --max-instructions ' -5'", 1,
       "--max-instructions: not a number: ' -5'"},
      {"boot_number_with_plus", Tool::boot, "{S}/good.elf --uart-busy=+1", 1, "--uart-busy: not a number: '+1'"},
  };
  return table;
}

// The arguments split at blanks; '...' keeps blanks and signs in one word.
Args words(const std::string& text) {
  Args out;
  std::string word;
  bool quoted = false, any = false;
  for (char ch : text) {
    if (ch == '\'') {
      quoted = !quoted, any = true;
    } else if (ch == ' ' && !quoted) {
      if (any) out.push_back(word);
      word.clear(), any = false;
    } else {
      word += ch, any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

std::string expand(std::string text, const fs::path& scratch) {
  for (std::size_t at; (at = text.find("{S}")) != std::string::npos;) text.replace(at, 3, scratch.string());
  for (std::size_t at; (at = text.find("{R}")) != std::string::npos;) text.replace(at, 3, scratch.parent_path().string());
  return text;
}

class BadInput : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_dir_.ok()) << root_dir_.error();
    scratch_ = root_ / "s";
    fs::create_directory(scratch_);
    populate(scratch_);
    // An output directory whose loader.elf name is taken by a directory: the
    // rename of the new loader.elf must fail, and loader.bin must stay.
    fs::create_directories(scratch_ / "trap" / "loader.elf");
    write(scratch_ / "trap" / "loader.elf" / "x", {'x'});
    write(scratch_ / "trap" / "loader.bin", {'k', 'e', 'e', 'p'});
    // The temporary directory of the run: the scratch copies go there.
    fs::create_directory(root_ / "tmp");
    if (GetParam().prepare && !GetParam().prepare(scratch_)) GTEST_SKIP() << "cannot prepare this case here";
  }
  void TearDown() override {
    if (GetParam().prepare == immutable_loader_elf) chattr("-i", scratch_ / "out" / "loader.elf");
  }

  const host::ScratchDirectory root_dir_{"quorvel-badinput"};
  const fs::path root_ = root_dir_.path();
  fs::path scratch_;
};

TEST_P(BadInput, OneErrorLineItsStatusAndNothingWritten) {
  const Case& c = GetParam();
  const auto before = snapshot(scratch_);
  Args command{c.tool == Tool::image ? QUORVEL_IMAGE_TOOL : QUORVEL_BOOT_TOOL};
  const Args arguments = words(expand(c.arguments, scratch_));
  command.insert(command.end(), arguments.begin(), arguments.end());
  Args environment{"TMPDIR=" + (root_ / "tmp").string()};
  for (const std::string& e : c.environment) environment.push_back(expand(e, scratch_));
  const auto r = run(command, environment);

  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_EQ(r.out, "") << "stdout";
  const std::string prefix = c.tool == Tool::image ? "quorvel-image: error: " : "quorvel-boot: error: ";
  const auto err = lines(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind(prefix, 0), 0u) << err[0];
  EXPECT_NE(err[0].find(expand(c.message, scratch_)), std::string::npos) << err[0];
  EXPECT_EQ(snapshot(scratch_), before);
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "a scratch file was left";
}

INSTANTIATE_TEST_SUITE_P(Commands, BadInput, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same scratch set-up is good input where it should be: the good image
// boots and the kernel builds, so the failures above come from the damage.
TEST(BadInputBaseline, TheUndamagedInputsWork) {
  const host::ScratchDirectory root_dir("quorvel-badinput");
  const fs::path root = root_dir.path();
  fs::create_directory(root / "s");
  populate(root / "s");
  // The report replaces an earlier one, and its temporary file is gone.
  write(root / "s" / "out" / "report.json", {'o', 'l', 'd'});
  const auto before = snapshot(root / "s");
  const auto boot = run({QUORVEL_BOOT_TOOL, root / "s" / "good.elf", "--report", root / "s" / "out" / "report.json"});
  EXPECT_EQ(boot.exit_status, 0) << boot.err;
  auto after = snapshot(root / "s");
  EXPECT_EQ(after["out/report.json"].rfind("{\n  \"outcome\": \"kernel-entered\"", 0), 0u) << after["out/report.json"];
  after["out/report.json"] = "old";
  EXPECT_EQ(after, before);
  const auto build = run({QUORVEL_IMAGE_TOOL, root / "s" / "kernel.bin", "-o", root / "s" / "out"});
  EXPECT_EQ(build.exit_status, 0) << build.err;
  EXPECT_EQ(file_bytes(root / "s" / "out" / "loader.elf"), good_elf());
}

}  // namespace
