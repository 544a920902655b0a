/*
 * Holds chosen tweaks of the running game at pinned values. Pins come from the settings or from a
 * script call, and apply_tweak_overrides finds their registry entries by name and rewrites them on
 * each call. The value found before the first write is kept, so releasing a pin can put it back.
 * g_tmu guards the pin map, and a pin or release from a script is saved at once.
 */
#include "host/game/tweaks.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/core.h"
#include "host/settings.h"

namespace qelt::host {
namespace {

constexpr u32 kRegistryHead = 0x1136450;
// The head word lies at this address plus kNext, so the sentinel reads like a node whose next is
// the first entry; a walk ends here or at 0.
constexpr u32 kRegistrySentinel = 0x113644C;
constexpr u32 kNext = 4;
constexpr u32 kName = 12;
constexpr u32 kType = 21;
constexpr u32 kValue = 36;
constexpr u8 kFloat = 4;
constexpr u8 kBool = 2;
// An absent argument only reads the tweak; an explicit nil releases it.
constexpr int kLuaNone = -1;
constexpr int kLuaNil = 0;
constexpr char kSection[] = "Tweaks";

double read_value(u32 entry) {
  const u8 type = *platform::mem(entry + kType);
  u8* value = platform::mem(entry + kValue);
  if (type == kFloat) {
    float f;
    std::memcpy(&f, value, sizeof f);
    return f;
  }
  // Types other than float and bool are handled as 32-bit integers.
  if (type == kBool) return *value;
  i32 i;
  std::memcpy(&i, value, sizeof i);
  return i;
}

// Toward zero, saturated at the int range; NaN gives 0.
i32 to_int(double v) {
  if (std::isnan(v)) return 0;
  // The range checks come before the cast, which is undefined for values outside the int range:
  // 3e9 gives 2147483647.
  if (v >= double(std::numeric_limits<i32>::max())) return std::numeric_limits<i32>::max();
  if (v <= double(std::numeric_limits<i32>::min())) return std::numeric_limits<i32>::min();
  return i32(v);
}

// The entry's own type decides the conversion: 0.5 is stored as 1 in a bool but as 0 in an
// integer.
void write_value(u32 entry, double v) {
  const u8 type = *platform::mem(entry + kType);
  u8* value = platform::mem(entry + kValue);
  if (type == kFloat) {
    const float f = float(v);
    std::memcpy(value, &f, sizeof f);
  } else if (type == kBool) {
    *value = v != 0 ? 1 : 0;
  } else {
    const i32 i = to_int(v);
    std::memcpy(value, &i, sizeof i);
  }
}

void write_all(const Override& o, double v) {
  for (u32 entry : o.entries) write_value(entry, v);
}

// atof's reading, in the C locale whatever locale the process runs in.
double parse_number(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// "%.15g", in the C locale.
std::string format_number(double v) {
  // The longest text, such as -1.23456789012345e-308, has 22 characters, so it fits.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

}  // namespace

std::mutex g_tmu;
std::map<std::string, Override> g_overrides;

std::vector<u32> find_tweaks(const std::string& name) {
  // One walk per frame for a name the game lacks: the window base is read once, names compared in place.
  const u8* const base = platform::mem(0);
  const auto at = [base](u32 addr) {
    u32 w;
    std::memcpy(&w, base + addr, sizeof w);
    return w;
  };
  std::vector<u32> found;
  for (u32 e = at(kRegistryHead); e != 0 && e != kRegistrySentinel; e = at(e + kNext)) {
    const u32 text = at(e + kName);
    const char* entry_name = text != 0 ? reinterpret_cast<const char*>(base + text) : "";
    if (std::strcmp(entry_name, name.c_str()) == 0) found.push_back(e);
  }
  return found;
}

void apply_tweak_overrides() {
  std::lock_guard lock(g_tmu);
  for (auto& [name, o] : g_overrides) {
    if (o.entries.empty()) {
      o.entries = find_tweaks(name);
      // This read must come before the write below, or the pinned value would be saved as the
      // original.
      if (!o.entries.empty()) o.saved = read_value(o.entries.front());
    }
    write_all(o, o.value);
  }
}

void load_tweak_overrides() {
  std::lock_guard lock(g_tmu);
  for (const auto& [name, text] : settings::section(kSection))
    if (!text.empty()) g_overrides[name] = Override{{}, parse_number(text), 0};
}

// The caller holds g_tmu, as host_tweak does; locking it again here would deadlock.
void save_overrides() {
  settings::Section pins;
  for (const auto& [name, o] : g_overrides) pins[name] = format_number(o.value);
  settings::set_section(kSection, pins);
}

int host_tweak(platform::LuaState L) {
  const std::string name = platform::lua_text(L, 1);
  const std::vector<u32> found = find_tweaks(name);
  if (found.empty()) {
    platform::lua_push_nil(L);
    return 1;
  }
  std::lock_guard lock(g_tmu);
  const int kind = platform::lua_type(L, 2);
  if (kind == kLuaNil) {
    if (auto it = g_overrides.find(name); it != g_overrides.end()) {
      // A loaded pin not yet applied has no entries, so nothing is written.
      write_all(it->second, it->second.saved);
      g_overrides.erase(it);
      save_overrides();
    }
  } else if (kind != kLuaNone) {
    auto [it, created] = g_overrides.try_emplace(name);
    Override& o = it->second;
    // Pinning again keeps the first saved value: with 5 in the game, pins of 8 and then 9 still
    // release to 5.
    if (created || o.entries.empty()) {
      o.entries = found;
      o.saved = read_value(found.front());
    }
    o.value = platform::lua_number(L, 2);
    write_all(o, o.value);
    save_overrides();
  }
  // Read after the write, so pinning an integer tweak to 2.7 returns 2.
  platform::lua_push_number(L, read_value(found.front()));
  platform::lua_push_boolean(L, g_overrides.count(name) != 0);
  return 2;
}

}  // namespace qelt::host
