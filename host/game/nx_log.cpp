/*
 * Hooks the guest's message logger: on_log reads the call's stack words relative to the guest ESP,
 * nx_format expands the printf-style format over the words that follow it, and the lines worth
 * keeping go to the host log. Each conversion is rebuilt as a host format and given to snprintf
 * with a value fetched from guest memory. The game's own function runs in every case, with the
 * guest registers and stack as they were at entry.
 */
#include "host/game/nx_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/core.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

constexpr u32 kRvLogMessage = 0xD21870;
constexpr size_t kConversionBuffer = 512;

// Appends what snprintf made of one conversion: nothing on an error, at most kConversionBuffer - 1 bytes.
template <class... Args>
void append_conversion(std::string& out, const std::string& spec, Args... args) {
  char buf[kConversionBuffer];
  const int n = std::snprintf(buf, sizeof buf, spec.c_str(), args...);
  if (n < 0) return;
  // snprintf returns the length the whole text would need, not what it wrote: "%600d" gives n =
  // 600 while buf holds 511 characters, so the unclamped n would read past the buffer.
  out.append(buf, std::min(size_t(n), sizeof buf - 1));
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

// args moves through the guest stack as conversions use it up: 4 bytes for a word, 8 for a 64-bit
// integer or a double. One wrong step would shift every later value.
std::string nx_format(recomp::Ctx* c, const std::string& format, u32 args) {
  std::string out;
  const size_t n = format.size();
  for (size_t i = 0; i < n; i++) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    const size_t start = i++;
    std::string spec = "%";
    while (i < n && std::strchr(" #+-.0123456789", format[i]) != nullptr) spec += format[i++];
    bool wide = false;
    if (format.compare(i, 3, "I64") == 0) {
      wide = true;
      i += 3;
    } else if (format.compare(i, 2, "ll") == 0) {
      wide = true;
      i += 2;
    } else if (i < n && (format[i] == 'l' || format[i] == 'h')) {
      // A guest long is one 32-bit word but a host long is 64 bits wide, so the length is dropped
      // and the value is printed as a plain int.
      i++;
    }
    if (i >= n) break;  // the format ends inside a conversion: it is dropped
    const char conv = format[i];
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'c': case 'p': {
        u64 v = recomp::ld32(c, args);
        if (wide) v |= u64(recomp::ld32(c, args + 4)) << 32;
        args += wide ? 8 : 4;
        // A guest pointer is a 32-bit number, not a host pointer, so it is printed as plain hex.
        const char shown = conv == 'i' ? 'd' : conv == 'p' ? 'x' : conv;
        const bool is_signed = shown == 'd';
        if (conv == 'c')  // a character takes its word's width; a length would make it a wide character
          append_conversion(out, spec + 'c', int(u32(v)));
        else if (wide && is_signed)
          append_conversion(out, spec + "ll" + shown, static_cast<long long>(v));
        else if (wide)
          append_conversion(out, spec + "ll" + shown, static_cast<unsigned long long>(v));
        else if (is_signed)
          append_conversion(out, spec + shown, int(u32(v)));
        else
          append_conversion(out, spec + shown, u32(v));
        break;
      }
      case 'f': case 'g': {
        const u64 bits = recomp::ld32(c, args) | u64(recomp::ld32(c, args + 4)) << 32;
        args += 8;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        append_conversion(out, spec + conv, d);
        break;
      }
      case 's': {
        const std::string text = a2s(recomp::ld32(c, args));
        args += 4;
        append_conversion(out, spec + 's', text.c_str());
        break;
      }
      case '%':
        out += '%';
        break;
      default:
        // An unknown conversion is copied out as written, from its '%' on, and takes no argument.
        out.append(format, start, i - start + 1);
    }
  }
  return out;
}

u32 on_log(recomp::Ctx* c, recomp::Fn body) {
  // Word 0 is the return address, so arg(1) is the first argument; arg(7) is the format and word 8
  // its first value.
  const auto arg = [c](u32 n) { return recomp::ld32(c, c->esp + 4 * n); };
  const std::string prefix = a2s(arg(2));
  const std::string channel = a2s(arg(3));
  const std::string function = a2s(arg(5));
  if (function == "rvSocketRouter::getStatus" || channel == "http") return body(c);
  std::string message = nx_format(c, a2s(arg(7)), c->esp + 4 * 8);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // A prefix other than "info/" is always logged. An "info/" message needs one of the failure
  // words, and "ailed" matches both "Failed" and "failed"; "This is ok" overrules them.
  const bool wanted = prefix != "info/" || ((contains(message, "ailed") || contains(message, "timed out") ||
                                             contains(message, "Closing")) &&
                                            !contains(message, "This is ok"));
  if (wanted) logf("[nx] %s%s %s:%u %s", prefix.c_str(), channel.c_str(), function.c_str(), arg(6), message.c_str());
  return body(c);
}

void init_nx_log() { recomp::hooks()[kRvLogMessage] = on_log; }

}  // namespace qelt::host
