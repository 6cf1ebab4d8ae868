#include "image/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image {
namespace fs = std::filesystem;

std::string output_dir_problem(const fs::path& dir) {
  std::error_code ec;
  fs::path p = dir;
  bool exact = true;
  while (!p.empty()) {
    const auto st = fs::status(p, ec);
    if (st.type() == fs::file_type::directory) return {};
    if (st.type() != fs::file_type::not_found) {
      return exact ? "output directory '" + dir.string() + "' is not a directory"
                   : "cannot create output directory '" + dir.string() + "': '" + p.string() + "' is not a directory";
    }
    if (!p.has_relative_path() || p.parent_path() == p) break;
    p = p.parent_path();
    exact = false;
  }
  return {};
}

namespace {

// Writes all of `bytes` to a new temporary file in `dir`; its path, or empty.
fs::path write_temporary(const fs::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  std::string tmpl = (dir / ("." + name + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    error = "cannot write into '" + dir.string() + "': " + std::strerror(errno);
    return {};
  }
  const fs::path path = tmpl;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  // mkstemp makes the file 0600; outputs are ordinary files for everyone to read.
  const bool ok = done == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) {
    error = "cannot write '" + (dir / name).string() + "': " + std::strerror(ok ? errno : saved);
    std::error_code ec;
    fs::remove(path, ec);
    return {};
  }
  return path;
}

}  // namespace

bool write_outputs(const fs::path& dir, const std::vector<OutputFile>& files, std::string& error) {
  if (auto problem = output_dir_problem(dir); !problem.empty()) {
    error = problem;
    return false;
  }
  std::error_code ec;
  // The topmost directory this call creates, so that a failure can take it back.
  fs::path created;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    created = p;
    if (p.parent_path() == p) break;
  }
  if (!created.empty() && !fs::create_directories(dir, ec)) {
    error = "cannot create output directory '" + dir.string() + "': " + ec.message();
    return false;
  }
  auto undo_directory = [&] {
    std::error_code ignore;
    if (!created.empty()) fs::remove_all(created, ignore);
  };

  // Rename replaces files but not directories: refuse before anything is
  // renamed, so that no output is replaced while another cannot be.
  for (const auto& f : files) {
    const fs::path target = dir / f.name;
    if (fs::is_directory(fs::symlink_status(target, ec))) {
      error = "cannot write '" + target.string() + "': it is a directory";
      undo_directory();
      return false;
    }
  }

  std::vector<fs::path> temporaries;
  auto remove_temporaries = [&] {
    std::error_code ignore;
    for (const auto& t : temporaries) fs::remove(t, ignore);
  };
  for (const auto& f : files) {
    fs::path t = write_temporary(dir, f.name, *f.bytes, error);
    if (t.empty()) {
      remove_temporaries();
      undo_directory();
      return false;
    }
    temporaries.push_back(std::move(t));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path target = dir / files[i].name;
    if (std::rename(temporaries[i].c_str(), target.c_str()) != 0) {
      error = "cannot write '" + target.string() + "': " + std::strerror(errno);
      for (std::size_t j = i; j < temporaries.size(); ++j) fs::remove(temporaries[j], ec);
      return false;
    }
  }
  return true;
}

}  // namespace image
