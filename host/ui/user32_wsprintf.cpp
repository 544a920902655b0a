#include "host/ui/user32_wsprintf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

constexpr const char* kUser32 = "user32.dll";
constexpr u32 kCapacity = 1024;   // output units, the terminator included
constexpr size_t kScratch = 512;  // one conversion's text is cut to kScratch - 1 bytes
constexpr u32 kFieldLimit = 4096;  // larger widths and precisions are taken as this
constexpr u32 kFirstArgSlot = 2;

// The caller's stack slots, read in order from the first variable argument.
class Args {
 public:
  explicit Args(cpu::Thread& t) : t_(t), esp_(*t.esp_ref) {}
  u32 next() { return recomp::ld32(t_.ctx, esp_ + 4 + 4 * slot_++); }
  // A double from two slots, the low half first.
  double next_double() {
    const u64 low = next();
    const u64 bits = low | u64(next()) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  cpu::Thread& t_;
  u32 esp_;
  u32 slot_ = kFirstArgSlot;
};

constexpr char kFlags[] = {' ', '#', '+', '-', '0'};

// One conversion's flags, width and precision as numbers, so that the conversion handed to snprintf is
// always well-formed and bounded.
struct Spec {
  bool flags[sizeof kFlags] = {};
  bool has_width = false, has_precision = false;
  u32 width = 0, precision = 0;

  std::string text(char conversion, bool with_precision = true) const {
    std::string s = "%";
    for (size_t i = 0; i < sizeof kFlags; i++)
      if (flags[i]) s += kFlags[i];
    if (has_width) s += std::to_string(width);
    if (has_precision && with_precision) s += "." + std::to_string(precision);
    return s + conversion;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Collects the conversion after a '%' at f[i]: flags, then digits and dots (the first dot starts the
// precision, a later one ends it), then the length modifiers, which are dropped. i ends at the conversion.
Spec collect(const std::string& f, size_t& i) {
  Spec s;
  for (; i < f.size(); i++) {
    const char* flag = std::find(std::begin(kFlags), std::end(kFlags), f[i]);
    if (flag == std::end(kFlags)) break;
    s.flags[flag - kFlags] = true;
  }
  bool precision_done = false;
  for (; i < f.size() && (is_digit(f[i]) || f[i] == '.'); i++) {
    if (f[i] == '.') {
      precision_done = s.has_precision;
      s.has_precision = true;
      continue;
    }
    if (precision_done) continue;
    u32& field = s.has_precision ? s.precision : s.width;
    field = std::min(field * 10 + u32(f[i] - '0'), kFieldLimit);
    if (!s.has_precision) s.has_width = true;
  }
  while (i < f.size() && (f[i] == 'h' || f[i] == 'l')) i++;
  return s;
}

// snprintf's text of one conversion, cut to the scratch buffer; empty when snprintf fails.
template <class T>
std::string piece(const std::string& spec, T value) {
  char scratch[kScratch];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(scratch, sizeof scratch, spec.c_str(), value);
#pragma GCC diagnostic pop
  if (n < 0) return {};
  return std::string(scratch, std::min(size_t(n), kScratch - 1));
}

std::string wsprintf_text(cpu::Thread& t, FormatStrings strings) {
  const u32 format = recomp::ld32(t.ctx, *t.esp_ref + 8);
  if (strings == FormatStrings::ansi) return vformat(t, a2s(format), strings);
  return vformat(t, u16_to_utf8(w2s(format)), strings);
}

}  // namespace

std::string vformat(cpu::Thread& t, const std::string& format, FormatStrings strings) {
  Args args(t);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    i++;
    const Spec spec = collect(format, i);
    if (i >= format.size()) break;  // an unfinished conversion ends the text
    const char conversion = format[i++];
    switch (conversion) {
      case 'd':
      case 'i':
        out += piece(spec.text('d'), i32(args.next()));
        break;
      case 'u':
      case 'x':
      case 'X':
        out += piece(spec.text(conversion), args.next());
        break;
      case 'c': {
        const u32 value = args.next();
        if (strings == FormatStrings::ansi)
          out += piece(spec.text('c'), int(value & 0xFF));
        else
          out += piece(spec.text('s', false), u16_to_utf8(std::u16string(1, char16_t(value))).c_str());
        break;
      }
      case 'e':
      case 'f':
      case 'g':
        out += piece(spec.text(conversion), args.next_double());
        break;
      case 'p':
        out += piece("%08X", args.next());
        break;
      case 's': {
        const u32 at = args.next();
        const std::string text = strings == FormatStrings::ansi ? a2s(at) : u16_to_utf8(w2s(at));
        out += piece(spec.text('s'), text.c_str());
        break;
      }
      case '%':
        out += '%';
        break;
      default:  // consumed without an argument
        break;
    }
  }
  return out;
}

void def_wsprintf_functions() {
  defc(kUser32, "wsprintfA", [](cpu::Thread& t) -> unsigned {
    const std::string text = wsprintf_text(t, FormatStrings::ansi);
    put_cstr(recomp::ld32(t.ctx, *t.esp_ref + 4), kCapacity, text);
    return u32(text.size());
  });
  defc(kUser32, "wsprintfW", [](cpu::Thread& t) -> unsigned {
    const std::u16string text = utf8_to_u16(wsprintf_text(t, FormatStrings::utf16));
    put_wstr(recomp::ld32(t.ctx, *t.esp_ref + 4), kCapacity, text);
    return u32(text.size());
  });
}

}  // namespace qelt::host
