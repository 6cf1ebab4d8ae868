// Stream size and build time of quorvel-image against the stand-alone LZMA
// encoders at the payload's settings (lc 1, lp 2, pb 2, 8 MiB dictionary),
// each peer at its best settings: 7zz at every match finder, fb and mc that
// quorvel-image runs, lzma_alone and xz at their strongest.
//
//   stream_bench KERNEL --work DIR --image-tool PATH --target-out DIR
//
// Each program runs alone, one after the other, with a progress line on
// stderr. Our stream is written to DIR/ours.lzma for the boot and decoding
// benchmarks. A missed target prints "MISSED" in the table's last lines.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/payload_of_block.h"
#include "image/encoder.h"
#include "image/sevenzip_archive.h"
#include "tools/common/files.h"
#include "tools/common/process.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct Row {
  std::string name;
  std::string note;
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool peer = true;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "stream_bench: %s\n", message.c_str());
  std::exit(1);
}

host::ProcessResult must_run(const std::string& row, const Args& command, const host::RunOptions& options = {}) {
  std::fprintf(stderr, "stream table: running %s\n", row.c_str());
  host::ProcessResult r = host::run_process(command, options);
  if (!r.succeeded()) die(command[0] + " " + r.failure() + ": " + r.err);
  return r;
}

Args with(Args a, const Args& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernel, work, tool, target_out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && (a == "--work" || a == "--image-tool" || a == "--target-out"))
      (a == "--work" ? work : a == "--image-tool" ? tool : target_out) = argv[++i];
    else if (kernel.empty())
      kernel = a;
    else
      die("usage: stream_bench KERNEL --work DIR --image-tool PATH --target-out DIR");
  }
  if (kernel.empty() || work.empty() || tool.empty() || target_out.empty())
    die("usage: stream_bench KERNEL --work DIR --image-tool PATH --target-out DIR");
  fs::create_directories(work);
  const fs::path w = work;
  const std::uint64_t kernel_bytes = fs::file_size(kernel);
  const auto settings = image::tool_encoder_settings();
  std::vector<Row> rows;

  {
    const fs::path out = w / "image";
    fs::remove_all(out);
    const auto r = must_run("quorvel-image", {tool, kernel, "-o", out.string()});
    std::string error;
    const auto stream = bench::payload_of_block(host::file_bytes(out / "loader.bin"), {.target_out = target_out}, error);
    if (!stream) die(error);
    if (std::string why; !host::write_file(w / "ours.lzma", *stream, why)) die("cannot write ours.lzma: " + why);
    // The summary names the encoder whose stream was kept: "(12.67 %, 7-Zip bt4 fb 273 mc 10000)".
    std::string kept;
    if (const auto open = r.out.find(" %, "); open != std::string::npos)
      kept = r.out.substr(open + 4, r.out.find(')', open) - open - 4);
    rows.push_back({"quorvel-image", "kept: " + kept, stream->size(), r.seconds, false});
  }

  // 7zz as quorvel-image runs it, one setting at a time: raw data + 13 header bytes.
  for (const auto& s : settings) {
    const fs::path archive = w / ("7zz-" + s.match_finder + ".7z");
    fs::remove(archive);
    const std::string note = s.match_finder + " fb " + std::to_string(s.fb) + " mc " + std::to_string(s.mc);
    const auto r = must_run("7zz " + note, {"7zz", "a", "-t7z", "-m0=" + s.method(), "-mx=9", "-mhc=off", "-y",
                                            archive.string(), kernel});
    std::string error;
    const auto found = image::sevenzip::find_lzma_stream(host::file_bytes(archive), error);
    if (!found) die("7zz archive: " + error);
    rows.push_back({"7zz -mx=9", note, found->size + 13, r.seconds});
  }

  const auto file_row = [&](const std::string& name, const std::string& note, const Args& command,
                            const fs::path& output, const host::RunOptions& options = {}) {
    fs::remove(output);
    const auto r = must_run(name + " " + note, command, options);
    rows.push_back({name, note, fs::file_size(output), r.seconds});
  };
  const Args lzma_alone{"lzma_alone", "e", "-lc1", "-lp2", "-pb2", "-d23"};
  file_row("lzma_alone", "defaults", with(lzma_alone, {kernel, (w / "lzma_alone.lzma").string()}),
           w / "lzma_alone.lzma");
  // Its strongest: the optimal parser, the longest fast-bytes setting, many
  // match-finder cycles, with each binary-tree match finder.
  for (const char* mf : {"bt4", "bt3", "bt2"}) {
    const fs::path out = w / ("lzma_alone-" + std::string(mf) + ".lzma");
    file_row("lzma_alone", std::string("-a1 -fb273 -mc10000 -mf") + mf,
             with(lzma_alone, {"-a1", "-fb273", "-mc10000", std::string("-mf") + mf, kernel, out.string()}), out);
  }
  for (const char* extra : {"", ",nice=273,depth=10000"}) {
    const fs::path out = w / (std::string("xz") + (*extra ? "-nice" : "") + ".lzma");
    file_row("xz --format=lzma", std::string("9e") + extra + ", end marker",
             {"xz", "--format=lzma", std::string("--lzma1=preset=9e,lc=1,lp=2,pb=2,dict=8MiB") + extra, "-c", kernel},
             out, host::RunOptions().writing(out));
  }

  std::uint64_t smallest_peer = UINT64_MAX;
  double lzma_alone_seconds = 0;
  for (const auto& r : rows)
    if (r.peer) smallest_peer = std::min(smallest_peer, r.bytes);
  for (const auto& r : rows)
    if (r.name == "lzma_alone" && r.note == "defaults") lzma_alone_seconds = r.seconds;

  std::printf("stream size and build time, %s (%llu bytes)\n", fs::path(kernel).filename().c_str(),
              static_cast<unsigned long long>(kernel_bytes));
  std::printf("  %-18s %-36s %12s %9s %9s %9s\n", "program", "settings", "bytes", "ratio", "seconds", "x lzma_a");
  for (const auto& r : rows)
    std::printf("  %-18s %-36s %12llu %9.4f %9.2f %9.2f\n", r.name.c_str(), r.note.c_str(),
                static_cast<unsigned long long>(r.bytes), static_cast<double>(r.bytes) / smallest_peer, r.seconds,
                r.seconds / lzma_alone_seconds);
  std::printf("  ratio: bytes / smallest peer; x lzma_a: seconds / lzma_alone with defaults\n");
  std::printf("  quorvel-image runs %zu encoders at once (the 7zz rows' settings) and keeps the smallest stream\n",
              settings.size());
  std::printf("  targets: quorvel-image ratio <= 1.000: %s; time <= 2 x lzma_alone: %s\n\n",
              rows[0].bytes <= smallest_peer ? "met" : "MISSED",
              rows[0].seconds <= 2 * lzma_alone_seconds ? "met" : "MISSED");
  return 0;
}
