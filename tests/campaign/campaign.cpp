// Damaged-stream campaign on the emulated board:
//   quorvel-campaign N SEED [--list] [--variant I] [--kernel FILE]
// Builds one boot image of a small kernel, boots it clean once, then boots N
// variants whose payload stream got random damage (see damage.h), and ends
// with a table: how many boots entered the kernel, halted with "data error",
// halted on bad properties, faulted, hung (ran out of the instruction budget),
// or wrote outside what the loader may write. Each boot is also held against
// the plain model of the decoding rules (tests/model) over the same stream,
// whatever the size in its header: the verdict, and the kernel's place as the
// board leaves it, byte for byte, after a data error too. The clean boot must
// leave the kernel itself there.
//
// What the loader may write, checked store by store by the board's write
// watch: the kernel's place from kernel_load_address for the size in the
// header (at most up to link_address), the copy of the block at its link
// address up to bss_start, its eight words, its stack, and the probability
// array for the lc and lp of the properties byte it reads. The copy must also
// end up equal to the block. What it may read of the stream, checked load by
// load by the board's read watch: the header once, then the range-coded data
// in order, each byte at most once, nothing past what the model takes.
//
// Exit status: 0 when no variant faulted, hung, wrote outside or disagreed
// with the model; 1 otherwise; 2 on a usage or set-up error. `--variant I`
// boots variant I alone (same SEED) to look at a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "image/encoder.h"
#include "image/link.h"
#include "image/payload_stream.h"
#include "loader/decode_core.h"
#include "sim/board.h"
#include "tests/campaign/damage.h"
#include "tests/model/lzma_model.h"
#include "tools/common/files.h"
#include "tools/common/hex.h"

namespace {

using campaign::Bytes;

constexpr std::uint32_t ram_bytes = 41u << 20;  // covers the largest probability array (to 0x828d00f8)
constexpr std::uint32_t kernel_padding = 30000;
constexpr std::uint32_t properties_limit = 225;

struct Setup {
  Bytes kernel;
  image::LinkedBlock linked;
  campaign::StreamPlace place;
  std::uint64_t budget = 0;
};

enum class Kind { entered, data_error, bad_properties, halted_other, fault, hang };

struct Tally {
  std::uint64_t tried = 0, entered = 0, entered_intact = 0, data_error = 0, bad_properties = 0,
                halted_other = 0, faults = 0, hangs = 0, outside = 0, model_checked = 0, model_mismatch = 0,
                property_mismatch = 0, bad_reads = 0;
  bool findings() const {
    return faults || hangs || outside || halted_other || model_mismatch || property_mismatch || bad_reads;
  }
};

using host::hex32;

Bytes read_kernel(const std::string& path) {
  std::string why;
  std::optional<Bytes> read = host::read_file(path, why);
  if (!read) throw std::runtime_error(path + ": " + why);
  Bytes kernel = std::move(*read);
  // Text-like padding so that the stream holds literals, matches and repeats.
  const std::size_t size = kernel.size() + kernel_padding;
  for (std::uint32_t i = 0; kernel.size() < size; ++i) {
    // Numbers from a fixed generator keep the stream some kilobytes long.
    const std::uint32_t value = i * 2654435761u;
    const std::string line = "padding line " + std::to_string(i % 211) + " value " + std::to_string(value >> 20) +
                             " of the campaign kernel\n";
    kernel.insert(kernel.end(), line.begin(), line.end());
  }
  return kernel;
}

Setup build(const std::string& kernel_path) {
  Setup s;
  s.kernel = read_kernel(kernel_path);
  std::string error;
  const auto raw = image::make_sdk_encoder()->encode(s.kernel, {}, error);
  if (!raw) throw std::runtime_error("encoding failed: " + error);
  const auto header = image::payload::header(static_cast<std::uint32_t>(s.kernel.size()));
  Bytes stream;
  stream.reserve(header.size() + raw->size());
  for (std::uint8_t byte : header) stream.push_back(byte);
  for (std::uint8_t byte : *raw) stream.push_back(byte);
  image::LinkInputs inputs;
  inputs.target_out = QUORVEL_TARGET_OUT;
  inputs.cross_ld = QUORVEL_CROSS_LD;
  auto linked = image::link_block(stream, inputs, error);
  if (!linked) throw std::runtime_error("link failed: " + error);
  s.linked = std::move(*linked);
  s.place = {s.linked.payload_start - layout::link_address, static_cast<std::uint32_t>(s.linked.block.size())};
  return s;
}

struct Boot {
  sim::Result result;
  Kind kind = Kind::fault;
  bool outside = false;
  std::string outside_where;
  Bytes output;  // the kernel's place, as far as the model check needs it
};

std::optional<std::uint32_t> workspace_end(const Setup& s, std::uint8_t properties) {
  if (properties >= properties_limit) return std::nullopt;
  const std::uint32_t lc = properties % 9, lp = properties / 9 % 5;
  return s.linked.workspace_start + 4 * loader::probability_cells(lc, lp);
}

std::uint32_t header_size(const Bytes& block, const Setup& s) {
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t{block[s.place.stream_offset + 5 + i]} << (8 * i);
  return size;
}

// The areas the loader may write for this block, from the header it will read.
std::vector<sim::AddressRange> allowed_writes(const Setup& s, const Bytes& block) {
  const std::uint32_t kernel_bytes = std::min(header_size(block, s), layout::kernel_room);
  return {
      {layout::kernel_load_address, layout::kernel_load_address + kernel_bytes},
      {layout::link_address, s.linked.bss_start},
      {s.linked.bss_start, s.linked.bss_end},
      {s.linked.bss_end, s.linked.stack_top},
      {s.linked.workspace_start, workspace_end(s, block[s.place.stream_offset]).value_or(s.linked.workspace_start)},
  };
}

Boot boot(const Setup& s, const Bytes& block, std::uint64_t budget, std::uint32_t output_bytes) {
  sim::Config config;
  config.ram_bytes = ram_bytes;
  config.max_instructions = budget;
  config.record_cache_lines = false;
  config.allowed_writes = allowed_writes(s, block);
  config.read_watch = sim::AddressRange{s.linked.payload_start, s.linked.bss_start};
  sim::Board board(config);
  board.load(sim::raw_image(block));

  Boot b;
  b.result = board.run();
  const sim::Result& r = b.result;
  if (r.outcome == sim::Outcome::kernel_entered) {
    b.kind = Kind::entered;
  } else if (r.outcome == sim::Outcome::halted) {
    if (r.console.find("data error!") != std::string::npos) b.kind = Kind::data_error;
    else if (r.console.find("Incorrect LZMA stream properties!") != std::string::npos) b.kind = Kind::bad_properties;
    else b.kind = Kind::halted_other;
  } else {
    b.kind = r.fault.find("instruction budget") != std::string::npos ? Kind::hang : Kind::fault;
  }

  const auto note = [&](const std::string& where) {
    b.outside = true;
    if (b.outside_where.empty()) b.outside_where = where;
  };
  if (r.first_write_outside)
    note("at " + hex32(r.first_write_outside->address) + " from pc " + hex32(r.first_write_outside->pc) + ", " +
         std::to_string(r.writes_outside) + " stores");
  // The block's copy at its link address, then the zeros the copy brought up
  // to the zero-initialised data.
  Bytes copy = block;
  copy.resize(s.linked.bss_start - layout::link_address, 0);
  if (board.read_memory(layout::link_address, static_cast<std::uint32_t>(copy.size())) != copy)
    note("in the block at " + hex32(layout::link_address));
  if (output_bytes != 0) b.output = board.read_memory(layout::kernel_load_address, output_bytes);
  return b;
}

// The kernel's place that the loader decodes into for a header size: past the
// room it decodes into the room, and must meet the end marker there.
std::uint32_t output_bytes(std::uint32_t size) { return std::min(size, layout::kernel_room); }

struct ModelDecode {
  model::Result result;
  Bytes output;  // the kernel's place afterwards
};

// The plain model over the same damaged stream, into a buffer that holds what
// the board's RAM held there: the block, then zeros.
std::optional<ModelDecode> model_decode(const Setup& s, const Bytes& block) {
  const std::uint8_t properties = block[s.place.stream_offset];
  const std::uint32_t size = header_size(block, s);
  if (properties >= properties_limit) return std::nullopt;
  const std::uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
  ModelDecode m{{}, Bytes(output_bytes(size), 0)};
  std::copy_n(block.begin(), std::min(m.output.size(), block.size()), m.output.begin());
  const std::uint32_t data_at = s.place.stream_offset + image::payload::header_bytes;
  m.result = model::decode(block.data() + data_at, static_cast<std::uint32_t>(block.size() - data_at),
                           m.output.data(), output_bytes(size),
                           size > layout::kernel_room ? loader::OutputLimit::room : loader::OutputLimit::image_size,
                           lc, lp, pb);
  return m;
}

// The loads from the stream, as the read watch saw them from payload_start
// up to bss_start: the 13 header bytes one by one, then each byte of the
// range-coded data at most once, in ascending order, and none at or past
// `end`. Empty when they are so, else what is wrong.
std::string read_problem(const Setup& s, const std::vector<sim::DataRead>& reads, std::uint32_t end) {
  const std::uint32_t header = image::payload::header_bytes;
  for (std::uint32_t i = 0; i < header; ++i)
    if (i >= reads.size() || reads[i].address != s.linked.payload_start + i || reads[i].size != 1)
      return "header byte " + std::to_string(i) + " not read alone and in its turn";
  std::uint32_t next = s.linked.payload_start + header;
  for (std::size_t i = header; i < reads.size(); ++i) {
    const std::uint32_t at = reads[i].address & ~0x20000000u;  // the kseg0 address
    if (at < next || at + reads[i].size > end)
      return std::to_string(reads[i].size) + " bytes read at " + hex32(at) + " with the next unread byte at " +
             hex32(next) + " and the input needed up to " + hex32(end);
    next = at + reads[i].size;
  }
  return {};
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::entered: return "kernel entered";
    case Kind::data_error: return "halted, data error";
    case Kind::bad_properties: return "halted, bad properties";
    case Kind::halted_other: return "halted, other";
    case Kind::fault: return "fault";
    case Kind::hang: return "hang";
  }
  return "?";
}

void print_row(const char* name, std::uint64_t value) { std::printf("  %-28s %10llu\n", name, (unsigned long long)value); }

int usage() {
  std::fprintf(stderr, "usage: quorvel-campaign N SEED [--list] [--variant I] [--kernel FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  char* end = nullptr;
  const std::uint64_t count = std::strtoull(argv[1], &end, 0);
  if (*end != '\0') return usage();
  const std::uint64_t seed = std::strtoull(argv[2], &end, 0);
  if (*end != '\0') return usage();
  bool list = false;
  std::optional<std::uint64_t> only;
  std::string kernel_path = QUORVEL_SAMPLE_KERNEL;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") list = true;
    else if (arg == "--variant" && i + 1 < argc) only = std::strtoull(argv[++i], nullptr, 0);
    else if (arg == "--kernel" && i + 1 < argc) kernel_path = argv[++i];
    else return usage();
  }

  Setup s;
  try {
    s = build(kernel_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-campaign: %s\n", e.what());
    return 2;
  }
  const auto kernel_bytes = static_cast<std::uint32_t>(s.kernel.size());
  const Boot clean = boot(s, s.linked.block, sim::default_max_instructions, kernel_bytes);
  const auto clean_model = model_decode(s, s.linked.block);
  const std::string clean_reads =
      read_problem(s, clean.result.watched_reads,
                   s.linked.payload_start + image::payload::header_bytes + (clean_model ? clean_model->result.consumed : 0));
  if (clean.kind != Kind::entered || clean.outside || clean.output != s.kernel || !clean_model ||
      clean_model->result.verdict != loader::Verdict::ok || clean_model->output != s.kernel || !clean_reads.empty()) {
    std::fprintf(stderr, "quorvel-campaign: the undamaged image does not boot cleanly (%s%s%s%s%s%s)\n",
                 kind_name(clean.kind), clean.outside ? ", wrote outside" : "",
                 clean.output != s.kernel ? ", the kernel not in place" : "",
                 !clean_model || clean_model->output != s.kernel ? ", the model decodes it otherwise" : "",
                 clean_reads.empty() ? "" : ", stream reads: ", clean_reads.c_str());
    return 2;
  }
  // Generous: a damaged stream decodes at most a little past its real end.
  const std::uint64_t budget = clean.result.instructions * 20 + 10'000'000;
  std::printf("kernel %zu bytes, stream %u bytes, block %u bytes; clean boot %llu instructions, budget %llu\n",
              s.kernel.size(), s.place.block_size - s.place.stream_offset, s.place.block_size,
              (unsigned long long)clean.result.instructions, (unsigned long long)budget);

  Tally t;
  std::uint64_t findings = 0;
  const std::uint64_t first = only.value_or(0), last = only ? *only + 1 : count;
  for (std::uint64_t index = first; index < last; ++index) {
    Bytes block = s.linked.block;
    const std::string what = campaign::damage(block, s.place, seed, index);
    const std::uint8_t properties = block[s.place.stream_offset];
    const std::uint32_t size = header_size(block, s);
    const auto expected = model_decode(s, block);
    const Boot b = boot(s, block, budget, expected ? output_bytes(size) : 0);

    ++t.tried;
    switch (b.kind) {
      case Kind::entered:
        ++t.entered;
        if (size == s.kernel.size() && b.output == s.kernel) ++t.entered_intact;
        break;
      case Kind::data_error: ++t.data_error; break;
      case Kind::bad_properties: ++t.bad_properties; break;
      case Kind::halted_other: ++t.halted_other; break;
      case Kind::fault: ++t.faults; break;
      case Kind::hang: ++t.hangs; break;
    }
    if (b.outside) ++t.outside;
    std::string problem;
    if ((properties >= properties_limit) != (b.kind == Kind::bad_properties)) {
      ++t.property_mismatch;
      problem = "properties byte " + hex32(properties) + " but " + kind_name(b.kind);
    }
    if (expected && (b.kind == Kind::entered || b.kind == Kind::data_error)) {
      ++t.model_checked;
      const bool model_ok = expected->result.verdict == loader::Verdict::ok;
      if (model_ok != (b.kind == Kind::entered) || b.output != expected->output) {
        ++t.model_mismatch;
        std::size_t at = 0;
        while (at < b.output.size() && b.output[at] == expected->output[at]) ++at;
        problem = std::string("the model says ") + (model_ok ? "ok" : "data error") + " (" +
                  model::to_string(expected->result.cause) + ", " + std::to_string(expected->result.written) +
                  " bytes written)" +
                  (at < b.output.size() ? ", the kernel's place differs from byte " + std::to_string(at) : "");
      }
    }
    // Where the decoding stops at the end of the output, the model's input is
    // what it may read; a full room only bounds it by the stream's end.
    const std::uint32_t data_start = s.linked.payload_start + image::payload::header_bytes;
    const std::uint32_t read_end = !expected                         ? data_start
                                   : size > layout::kernel_room      ? s.linked.payload_end
                                                                     : data_start + expected->result.consumed;
    const std::string reads = read_problem(s, b.result.watched_reads, read_end);
    if (!reads.empty()) {
      ++t.bad_reads;
      problem += (problem.empty() ? "" : "; ") + ("stream reads: " + reads);
    }
    const bool finding = b.kind == Kind::fault || b.kind == Kind::hang || b.kind == Kind::halted_other ||
                         b.outside || !problem.empty();
    findings += finding;
    // Progress on stderr, once per tenth of the run, so that the table stays
    // alone on stdout.
    if (!only && count >= 10 && (index + 1) % (count / 10) == 0)
      std::fprintf(stderr, "quorvel-campaign: %llu of %llu boots, %llu findings\n", (unsigned long long)(index + 1),
                   (unsigned long long)count, (unsigned long long)findings);
    if (list || finding || only) {
      const char* model_says = !expected                                          ? "not decoded"
                               : expected->result.verdict == loader::Verdict::ok ? "ok"
                                                                                  : "data error";
      std::printf("variant %llu: %s -> %s, %s%s (model: %s)%s%s\n", (unsigned long long)index, what.c_str(),
                  kind_name(b.kind), b.outside ? "wrote outside " : "nothing written outside",
                  b.outside ? b.outside_where.c_str() : "", model_says, b.result.fault.empty() ? "" : "; ",
                  b.result.fault.c_str());
      if (!problem.empty()) std::printf("  mismatch: %s\n", problem.c_str());
    }
  }

  std::printf("\ndamaged-stream campaign, seed %llu\n", (unsigned long long)seed);
  print_row("boots tried", t.tried);
  print_row("kernel entered", t.entered);
  print_row("  with the image intact", t.entered_intact);
  print_row("halted with data error", t.data_error);
  print_row("halted with bad properties", t.bad_properties);
  print_row("halted otherwise", t.halted_other);
  print_row("faults", t.faults);
  print_row("hangs", t.hangs);
  print_row("wrote outside", t.outside);
  print_row("checked against the model", t.model_checked);
  print_row("  disagreeing", t.model_mismatch);
  print_row("properties misjudged", t.property_mismatch);
  print_row("stream reads out of order", t.bad_reads);
  return t.findings() ? 1 : 0;
}
