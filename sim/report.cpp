#include "sim/report.h"

#include <cstdio>

namespace sim {
namespace {

std::string hex_string(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\"0x%08x\"", v);
  return buf;
}

std::string registers_json(const Registers& regs) {
  std::string out = "{\"pc\": " + hex_string(regs.pc);
  const auto& names = gpr_names();
  for (std::size_t i = 1; i < names.size(); ++i) out += ", \"" + std::string(names[i]) + "\": " + hex_string(regs.gpr[i]);
  out += ", \"hi\": " + hex_string(regs.hi) + ", \"lo\": " + hex_string(regs.lo) + "}";
  return out;
}

std::string cp0_list(const std::vector<Cp0Access>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& w = list[i];
    out += (i ? ", " : "") + std::string("{\"register\": \"") + w.name + "\", \"select\": " + std::to_string(w.sel) +
           ", \"value\": " + hex_string(w.value) + ", \"pc\": " + hex_string(w.pc) + "}";
  }
  return out + "]";
}

}  // namespace

std::string json_escape_bytes(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += ch;
  }
  return out;
}

std::string report_json(const Result& r) {
  std::string out = "{\n";
  out += "  \"outcome\": \"" + std::string(to_string(r.outcome)) + "\",\n";
  const bool faulted = r.outcome == Outcome::fault || r.kernel_run == Outcome::fault;
  out += "  \"kernel_run\": " + (r.kernel_run ? "\"" + std::string(to_string(*r.kernel_run)) + "\"" : "null") + ",\n";
  out += "  \"fault\": " + (faulted ? "\"" + json_escape_bytes(r.fault) + "\"" : "null") + ",\n";
  out += "  \"fault_address\": " + (faulted ? hex_string(r.fault_address) : "null") + ",\n";
  out += "  \"stop_pc\": " + hex_string(r.stop_pc) + ",\n";
  out += "  \"console\": \"" + json_escape_bytes(r.console) + "\",\n";
  out += "  \"registers\": " + (r.kernel_entry ? registers_json(*r.kernel_entry) : "null") + ",\n";
  out += "  \"stop_registers\": " + registers_json(r.at_stop) + ",\n";
  out += "  \"cp0_writes\": " + cp0_list(r.cp0_writes) + ",\n";
  out += "  \"cp0_reads\": " + cp0_list(r.cp0_reads) + ",\n";
  std::string first = "null", last = "null";
  for (const auto& op : r.cache_ops) {
    if (op.kind == CacheOp::Kind::sync) continue;
    if (first == "null") first = hex_string(op.line);
    last = hex_string(op.line);
  }
  out += "  \"cache_ops\": {\"d_wbinv\": " + std::to_string(r.cache_counts.d_wbinv) +
         ", \"i_inv\": " + std::to_string(r.cache_counts.i_inv) + ", \"sync\": " + std::to_string(r.cache_counts.sync) +
         ", \"other\": " + std::to_string(r.cache_counts.other) + ", \"first_line\": " + first +
         ", \"last_line\": " + last + "},\n";
  out += "  \"uart_accesses\": " + std::to_string(r.uart.size()) + ",\n";
  out += "  \"instructions\": " + std::to_string(r.instructions) + ",\n";
  out += "  \"stack_low_water\": " + (r.stack_low_water ? hex_string(*r.stack_low_water) : "null") + "\n";
  return out + "}\n";
}

}  // namespace sim
