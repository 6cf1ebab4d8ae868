#include "sim/report.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sim {
namespace {

using Json = nlohmann::ordered_json;

Json hex_or_null(const std::optional<std::uint32_t>& v) { return v ? Json(hex(*v)) : Json(nullptr); }

Json registers_json(const Registers& regs) {
  Json out = Json::object();
  out["pc"] = hex(regs.pc);
  const auto& names = gpr_names();
  // Starts at 1, so "zero" gets no key.
  for (std::size_t i = 1; i < names.size(); ++i) out[std::string(names[i])] = hex(regs.gpr[i]);
  out["hi"] = hex(regs.hi);
  out["lo"] = hex(regs.lo);
  return out;
}

Json cp0_list(const std::vector<Cp0Access>& list) {
  Json out = Json::array();
  // Braced pairs that each begin with a string become a JSON object; any other shape would turn
  // the entry into an array.
  for (const auto& w : list)
    out.push_back(Json{{"register", w.name}, {"select", w.sel}, {"value", hex(w.value)}, {"pc", hex(w.pc)}});
  return out;
}

// Each byte as the code point of the same value, in UTF-8.
std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Two bytes are enough up to U+00FF: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string console_bytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    // Only the lead bytes 0xC2 and 0xC3 encode U+0080 to U+00FF. A lead byte at the end of the
    // string gets next = 0, which fails the continuation test and throws too.
    if ((c != 0xC2 && c != 0xC3) || (next & 0xC0) != 0x80)
      throw std::invalid_argument("console string holds a code point above U+00FF");
    // For 0xC3 0xA9 this is 0xC0 | 0x29 = 0xE9.
    out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return out;
}

std::string report_json(const Result& r) {
  // An empty kernel_run compares unequal to Outcome::fault, so without a kernel run the outcome
  // alone decides. The three fault keys are always written, as null or false when nothing faulted.
  const bool faulted = r.outcome == Outcome::fault || r.kernel_run == Outcome::fault;
  Json j = Json::object();
  j["outcome"] = to_string(r.outcome);
  j["kernel_run"] = r.kernel_run ? Json(to_string(*r.kernel_run)) : Json(nullptr);
  j["fault"] = faulted ? Json(r.fault) : Json(nullptr);
  j["hang"] = faulted && r.hang;
  j["fault_address"] = faulted ? Json(hex(r.fault_address)) : Json(nullptr);
  j["stop_pc"] = hex(r.stop_pc);
  j["console"] = latin1_to_utf8(r.console);
  j["registers"] = r.kernel_entry ? registers_json(*r.kernel_entry) : Json(nullptr);
  j["stop_registers"] = registers_json(r.at_stop);
  j["cp0_writes"] = cp0_list(r.cp0_writes);
  j["cp0_reads"] = cp0_list(r.cp0_reads);
  j["cache_ops"] = Json{{"d_wbinv", r.cache_counts.d_wbinv},
                        {"i_inv", r.cache_counts.i_inv},
                        {"sync", r.cache_counts.sync},
                        {"other", r.cache_counts.other},
                        {"first_line", hex_or_null(r.cache_counts.first_line)},
                        {"last_line", hex_or_null(r.cache_counts.last_line)}};
  // Kept plus dropped entries, so the total holds even when the log was cut short; don't add
  // dropped.uart_accesses to it again.
  j["uart_accesses"] = r.uart.size() + r.dropped.uart_accesses;
  j["instructions"] = r.instructions;
  j["loader_instructions"] = r.loader_instructions;
  j["kernel_instructions"] = r.kernel_instructions();
  j["stack_low_water"] = hex_or_null(r.stack_low_water);
  j["dropped"] = Json{{"console_bytes", r.dropped.console_bytes},
                      {"uart_accesses", r.dropped.uart_accesses},
                      {"cp0_writes", r.dropped.cp0_writes},
                      {"cp0_reads", r.dropped.cp0_reads},
                      {"cache_ops", r.dropped.cache_ops}};
  // ASCII only: control characters and bytes from 0x80 up appear as \u escapes.
  return j.dump(2, ' ', true) + "\n";
}

}  // namespace sim
