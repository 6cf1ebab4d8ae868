#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/encoder.h"
#include "image/payload_stream.h"
#include "image/sevenzip_archive.h"

extern char** environ;

namespace image {
namespace {

namespace fs = std::filesystem;

// A scratch directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-7z-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_file(const fs::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f.flush());
}

// Runs argv with its output discarded; the exit status, or -1 if it could not start.
int run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SevenZipEncoder final : public Encoder {
 public:
  explicit SevenZipEncoder(std::string program) : program_(std::move(program)) {}

  std::string name() const override { return "7-Zip"; }

  std::optional<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& image, const Progress& progress,
                                                  std::string& error) override {
    ScratchDir scratch;
    if (scratch.path().empty()) {
      error = "cannot make a scratch directory for " + program_;
      return std::nullopt;
    }
    const fs::path input = scratch.path() / "kernel";
    const fs::path archive = scratch.path() / "kernel.7z";
    if (!write_file(input, image)) {
      error = "cannot write the scratch copy of the kernel for " + program_;
      return std::nullopt;
    }
    if (progress) progress(0, image.size());
    const std::string method = "-m0=LZMA:d=" + std::to_string(payload::dictionary_log2) +
                               ":lc=" + std::to_string(payload::lc) + ":lp=" + std::to_string(payload::lp) +
                               ":pb=" + std::to_string(payload::pb) + ":fb=273:mc=1000";
    const int status = run_quietly({program_, "a", "-t7z", method, "-mx=9", "-mhc=off", "-y", archive.string(),
                                    input.string()});
    if (status != 0) {
      error = program_ + (status < 0 ? " could not be run" : " failed with status " + std::to_string(status));
      return std::nullopt;
    }
    std::ifstream f(archive, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto stream = sevenzip::find_lzma_stream(bytes, error);
    if (!stream) return std::nullopt;
    const auto& p = stream->properties;
    if (p.size() != 5 || p[0] != payload::properties) {
      error = program_ + " did not use the payload's LZMA properties";
      return std::nullopt;
    }
    if (stream->unpacked_size != image.size()) {
      error = program_ + " recorded another size than the kernel's";
      return std::nullopt;
    }
    if (progress) progress(image.size(), image.size());
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(stream->offset);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(stream->size));
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<Encoder> make_7z_encoder(std::string program) {
  return std::make_unique<SevenZipEncoder>(std::move(program));
}

}  // namespace image
