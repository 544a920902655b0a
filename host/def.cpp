/*
 * Backs the registration templates of def.h: it finds how many argument bytes a stub must pop,
 * forwards raw stubs to the machine and formats call traces. Registration asks checked_argbytes,
 * which looks the function up through Host::sig; a traced call then runs trace_args before the
 * host function and trace_call after it. g_host must be set before anything is registered or
 * traced.
 */
#include "host/def.h"

#include <string>
#include <unordered_map>

#include "cpu/thread.h"
#include "host/signature_table.h"

namespace qelt::host {

namespace {

struct OrdinalRow {
  const char* dll;
  unsigned ordinal;
  const char* name;
};

const OrdinalRow kOrdinals[] = {
    {"dsound.dll", 11, "DirectSoundCreate8"},
    {"dsound.dll", 2, "DirectSoundEnumerateA"},
    {"ws2_32.dll", 116, "WSACleanup"},
    {"ws2_32.dll", 111, "WSAGetLastError"},
    {"ws2_32.dll", 112, "WSASetLastError"},
    {"ws2_32.dll", 115, "WSAStartup"},
    {"ws2_32.dll", 151, "__WSAFDIsSet"},
    {"ws2_32.dll", 1, "accept"},
    {"ws2_32.dll", 2, "bind"},
    {"ws2_32.dll", 3, "closesocket"},
    {"ws2_32.dll", 4, "connect"},
    {"ws2_32.dll", 52, "gethostbyname"},
    {"ws2_32.dll", 57, "gethostname"},
    {"ws2_32.dll", 6, "getsockname"},
    {"ws2_32.dll", 7, "getsockopt"},
    {"ws2_32.dll", 8, "htonl"},
    {"ws2_32.dll", 9, "htons"},
    {"ws2_32.dll", 11, "inet_addr"},
    {"ws2_32.dll", 12, "inet_ntoa"},
    {"ws2_32.dll", 10, "ioctlsocket"},
    {"ws2_32.dll", 13, "listen"},
    {"ws2_32.dll", 14, "ntohl"},
    {"ws2_32.dll", 15, "ntohs"},
    {"ws2_32.dll", 16, "recv"},
    {"ws2_32.dll", 17, "recvfrom"},
    {"ws2_32.dll", 18, "select"},
    {"ws2_32.dll", 19, "send"},
    {"ws2_32.dll", 20, "sendto"},
    {"ws2_32.dll", 21, "setsockopt"},
    {"ws2_32.dll", 22, "shutdown"},
    {"ws2_32.dll", 23, "socket"},
    {"xinput1_3.dll", 2, "XInputGetState"},
    {"xinput1_3.dll", 3, "XInputSetState"},
};

}  // namespace

int Host::sig(const std::string& dll, const std::string& name) {
  static const std::unordered_map<std::string, int> table = [] {
    std::unordered_map<std::string, int> m;
    m.reserve(kSignatureRowCount);
    // emplace keeps the first row when two rows share a key.
    for (size_t i = 0; i < kSignatureRowCount; i++)
      m.emplace(std::string(kSignatureRows[i].dll) + "!" + kSignatureRows[i].name, kSignatureRows[i].bytes);
    return m;
  }();
  // Only the DLL part is normalised; the function name must match the table's spelling exactly,
  // case included.
  auto it = table.find(cpu::Machine::norm_dll(dll) + "!" + name);
  return it == table.end() ? -1 : it->second;
}

std::string ordinal_name(const std::string& dll, unsigned ordinal) {
  for (const OrdinalRow& row : kOrdinals)
    if (row.ordinal == ordinal && dll == row.dll) return row.name;
  return {};
}

u32 def_stub(const char* dll, const char* name, std::vector<uint8_t> bytes) {
  return g_host->add_stub(dll, name, bytes);
}

void set_last_error(cpu::Thread& t, u32 code) { recomp::st32(t.ctx, t.teb + cpu::teb::kLastError, code); }

namespace detail {

unsigned checked_argbytes(const char* dll, const char* name, size_t lambda_args) {
  int spec = Host::sig(dll, name);
  // Each argument is one 4-byte stack slot, so a lambda with three arguments expects 12 bytes. On
  // a mismatch the table's figure still wins, and it decides how far ESP moves on return.
  if (spec >= 0 && size_t(spec) != 4 * lambda_args)
    std::fprintf(stderr, "[host] signature mismatch %s!%s: lambda %zu args, spec %d bytes\n", dll, name,
                 lambda_args, spec);
  return spec >= 0 ? unsigned(spec) : unsigned(4 * lambda_args);
}

// def copies this into each DefCall at registration, so a later change of verbosity does not
// affect functions already registered.
bool trace_enabled() { return g_host->config.verbosity > 1; }

std::string trace_args(cpu::Thread& t, size_t n) {
  char text[128];
  size_t used = 0;
  text[0] = 0;
  u32 esp = *t.esp_ref;
  // snprintf returns the length it wanted to write, so a cut-off argument can push used past the
  // buffer; this test then ends the loop before the unsigned sizeof text - used wraps.
  for (size_t i = 0; i < n && used < sizeof text; i++) {
    int w = std::snprintf(text + used, sizeof text - used, "%s%x", i ? "," : "",
                          recomp::ld32(t.ctx, esp + 4 + 4 * u32(i)));
    if (w < 0) break;
    used += size_t(w);
  }
  return text;
}

void trace_call(cpu::Thread& t, const std::string& label, const std::string& args, unsigned result) {
  logf("[call %u] %s(%s) = %x", t.tid(), label.c_str(), args.c_str(), result);
}

}  // namespace detail

}  // namespace qelt::host
