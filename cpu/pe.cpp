// The PE loader: images at their preferred bases, exports, implicit TLS, import binding and DLL entry points.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#include "cpu/machine.h"
#include "cpu/pe_image.h"
#include "plat/ascii.h"

namespace qelt::cpu {
namespace {

constexpr u32 kD3dCompilerBase = 0x10200000;  // its code was translated for this address
// Bounds chains of forwarded exports, so two DLLs that forward to each other end in 0 instead of
// endless recursion.
constexpr int kMaxForwardDepth = 8;
constexpr u32 kDllProcessAttach = 1;

std::string file_name(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool read_whole_file(const std::string& path, std::vector<u8>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // a read error, as of a folder
  }
  return !in.bad();
}

// "#" and a decimal number gives the ordinal; false for a name.
bool parse_ordinal(const std::string& name, u32& ordinal) {
  if (name.size() < 2 || name[0] != '#') return false;
  ordinal = u32(std::strtoul(name.c_str() + 1, nullptr, 10));
  return true;
}

// The name without its stdcall decoration ("_Foo@8" -> "_Foo"); empty when it has none.
std::string undecorated(const std::string& name) {
  const size_t at = name.rfind('@');
  // The last "@" must be followed by digits only. C++ mangled names also contain "@", as in
  // "?f@@YAXXZ", but letters follow it, so they count as undecorated.
  if (at == std::string::npos || at + 1 == name.size()) return {};
  for (size_t i = at + 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
  return name.substr(0, at);
}

// Reads of the placed image in guest memory, limited to the image.
struct ImageReader {
  const u8* mem;  // host address of guest address 0
  u32 base;
  u32 size;

  // The first test keeps size - rva from wrapping. With size 0x1000, four bytes at 0xFFC pass and
  // four at 0xFFD do not.
  bool inside(u64 rva, u64 n) const { return rva <= size && size - rva >= n; }
  // An address outside the image reads as 0 instead of failing, so the table walks below see a
  // zero count or a terminating entry.
  u32 u32_at(u64 rva) const {
    u32 v = 0;
    if (inside(rva, 4)) std::memcpy(&v, mem + base + rva, 4);
    return v;
  }
  u16 u16_at(u64 rva) const {
    u16 v = 0;
    if (inside(rva, 2)) std::memcpy(&v, mem + base + rva, 2);
    return v;
  }
  std::string text(u64 rva) const {
    if (rva >= size) return {};
    const char* s = reinterpret_cast<const char*>(mem + base + rva);
    // The length limit stops an unterminated string at the end of the image.
    return std::string(s, strnlen(s, size - rva));
  }
};

// Fills the ordinal map from the function table, then the name maps from the two parallel name
// tables. An RVA that points back into the export directory is not an address to call but the text
// of a forward, so it is kept as a string.
void read_exports(Module& m, const ImageReader& img, const PeDirectory& dir) {
  const u32 ordinal_base = img.u32_at(dir.rva + 0x10);
  const u32 functions = img.u32_at(dir.rva + 0x14);
  const u32 names = img.u32_at(dir.rva + 0x18);
  const u32 functions_at = img.u32_at(dir.rva + 0x1C);
  const u32 names_at = img.u32_at(dir.rva + 0x20);
  const u32 name_ordinals_at = img.u32_at(dir.rva + 0x24);
  auto forwarded = [&](u32 rva) { return rva >= dir.rva && u64(rva) < u64(dir.rva) + dir.size; };
  for (u64 i = 0; i < functions && img.inside(functions_at + 4 * i, 4); ++i) {
    const u32 rva = img.u32_at(functions_at + 4 * i);
    // Ordinals are biased: with base 5, index 2 becomes ordinal 7. Zero entries are gaps, and
    // forwarded ones are recorded by name only.
    if (rva != 0 && !forwarded(rva)) m.ordinals[u32(ordinal_base + i)] = m.base + rva;
  }
  for (u64 i = 0; i < names && img.inside(names_at + 4 * i, 4); ++i) {
    const std::string name = img.text(img.u32_at(names_at + 4 * i));
    // This table holds plain indexes into the function table, so ordinal_base must not be added.
    const u32 index = img.u16_at(name_ordinals_at + 2 * i);
    const u32 rva = img.u32_at(u64(functions_at) + 4 * u64(index));
    if (forwarded(rva))
      m.forwards[name] = img.text(rva);
    else
      m.exports[name] = m.base + rva;
  }
}

// The caller holds mu, because next_tls_index is shared and two modules must not get the same
// slot. The directory stores absolute guest addresses, not RVAs, so relocation has to come first
// and the module base is not added again.
void read_tls(Module& m, const ImageReader& img, const PeDirectory& dir, u32& next_tls_index, u8* mem) {
  m.tls_start = img.u32_at(dir.rva + 0x00);
  m.tls_end = img.u32_at(dir.rva + 0x04);
  m.tls_index_addr = img.u32_at(dir.rva + 0x08);
  m.tls_callbacks = img.u32_at(dir.rva + 0x0C);
  m.tls_zero_fill = img.u32_at(dir.rva + 0x10);
  m.tls_index = next_tls_index++;
  m.has_tls = true;
  // Guest code reads its slot number from this variable to find its block in the thread's TLS
  // array.
  std::memcpy(mem + m.tls_index_addr, &m.tls_index, 4);
}

// The reported labels of placeholder imports, for the whole process.
std::mutex g_reported_mu;
std::set<std::string> g_reported;

}  // namespace

Module* Machine::load_exe(const std::string& path) {
  Module* m = load_pe_file(path, 0);
  u32 image_base;
  std::memcpy(&image_base, base + peb + kPebImageBase, 4);
  // The PEB field is written only while it is 0, so an image base set earlier stays.
  if (image_base == 0) std::memcpy(base + peb + kPebImageBase, &m->base, 4);
  return m;
}

// Places the image, registers it and only then binds its imports. A DLL that imports back from
// this one thus finds it in load_library instead of loading it again. The entry point is queued
// last, after those of the DLLs loaded while binding, so dependencies initialise first except in a
// cycle. An address of 0 in at means the base is chosen here.
Module* Machine::load_pe_file(const std::string& path, u32 at) {
  std::vector<u8> file;
  if (!read_whole_file(path, file)) throw std::runtime_error("PE: cannot open " + path);
  const PeHeaders h = read_pe_headers(file);

  auto owned = std::make_unique<Module>();
  Module& m = *owned;
  m.name = plat::ascii_lower(file_name(path));
  m.path = path;
  m.is_dll = h.is_dll;
  m.base = at ? at : m.name == "d3dcompiler_42.dll" ? kD3dCompilerBase : h.image_base;
  if (valloc(m.base, h.size_of_image, true, 0x10000) == 0)
    throw std::runtime_error("PE: recompiled code is generated for the preferred base, which is busy: " + path);
  u32 reserved = 0;
  vregion(m.base, nullptr, &reserved);
  // The region can exceed SizeOfImage through rounding. The other limit is the end of the 4 GiB
  // guest space: base 0xFFFF0000 leaves 0x10000 bytes.
  const u64 image_bytes = std::min<u64>(reserved, (u64(1) << 32) - m.base);
  place_pe_image(base + m.base, image_bytes, file, h);
  // The difference wraps on purpose: moving from 0x10000000 to 0x0FFF0000 gives 0xFFFF0000, and
  // adding that subtracts 0x10000.
  if (m.base != h.image_base && h.relocations.size != 0)
    relocate_pe_image(base + m.base, image_bytes, h, m.base - h.image_base);
  m.size = h.size_of_image;
  m.entry = h.entry_rva ? m.base + h.entry_rva : 0;

  const ImageReader img{base, m.base, u32(std::min<u64>(h.size_of_image, image_bytes))};
  if (h.exports.rva) read_exports(m, img, h.exports);
  {
    // The TLS fields are filled and the module published under one lock, so a Thread being
    // constructed, which walks modules under mu, sees them complete. The reference m survives the
    // move because only ownership changes hands.
    std::lock_guard lock(mu);
    if (h.tls.rva) read_tls(m, img, h.tls, next_tls_index, base);
    modules.push_back(std::move(owned));
  }

  // Import descriptors are 20 bytes each; the list ends at a zero name RVA or at the end of the
  // image.
  for (u64 d = h.imports.rva; h.imports.rva && img.inside(d, 20); d += 20) {
    const u32 name_rva = img.u32_at(d + 0x0C);
    if (name_rva == 0) break;
    const std::string dll = img.text(name_rva);
    m.deps.push_back(norm_dll(dll));
    const u32 first_thunk = img.u32_at(d + 0x10);
    // Without a lookup table the thunk table supplies the names too. That works because each entry
    // is read before its own slot is overwritten.
    const u32 lookup = img.u32_at(d + 0x00) ? img.u32_at(d + 0x00) : first_thunk;
    for (u64 i = 0; img.inside(lookup + 4 * i, 4) && img.inside(first_thunk + 4 * i, 4); ++i) {
      const u32 entry = img.u32_at(lookup + 4 * i);
      if (entry == 0) break;
      // The top bit marks an import by ordinal: 0x80000011 becomes "#17". Otherwise the entry is
      // the RVA of a two-byte hint with the name behind it, hence the + 2.
      const std::string name =
          entry & 0x80000000u ? "#" + std::to_string(entry & 0xFFFF) : img.text(u64(entry) + 2);
      // A missing import is bound to a placeholder, so loading goes on and the gap shows only when
      // the guest calls it.
      const u32 target = resolve(dll, name, true);
      std::memcpy(base + m.base + first_thunk + 4 * i, &target, 4);
    }
  }

  std::lock_guard lock(mu);
  pending_inits.push_back(&m);
  return &m;
}

// Holds mu through the search and the load, so two threads cannot load the same DLL twice; mu must
// be recursive, as load_pe_file takes it again. Loaded modules are checked before builtin. Null
// means either that the host implements the DLL or that no file was found, while a file that fails
// to load throws.
Module* Machine::load_library(const std::string& name) {
  std::lock_guard lock(mu);
  std::string d = norm_dll(name);
  if (auto alias = aliases.find(d); alias != aliases.end()) d = alias->second;
  for (const auto& m : modules)
    if (m->name == d) return m.get();
  if (builtin.count(d)) return nullptr;

  std::string path;
  if (name.find_first_of("/\\") != std::string::npos && std::ifstream(name, std::ios::binary)) path = name;
  for (size_t i = 0; path.empty() && i < dll_dirs.size(); ++i) {
    std::error_code ec;
    // A missing or unreadable folder sets ec and is passed over instead of throwing.
    for (std::filesystem::directory_iterator it(dll_dirs[i], ec), end; !ec && it != end; it.increment(ec)) {
      // The comparison ignores case, but the path keeps the spelling on disk, which a
      // case-sensitive host needs.
      if (plat::ascii_lower(it->path().filename().string()) == d) {
        path = dll_dirs[i] + "/" + it->path().filename().string();
        break;
      }
    }
  }
  return path.empty() ? nullptr : load_pe_file(path, 0);
}

// Applies the same aliases as load_library but never loads anything.
const Module* Machine::find_module(const std::string& name) {
  std::lock_guard lock(mu);
  std::string d = norm_dll(name);
  if (auto alias = aliases.find(d); alias != aliases.end()) d = alias->second;
  for (const auto& m : modules)
    if (m->name == d) return m.get();
  return nullptr;
}

u32 Machine::resolve(const std::string& dll, const std::string& name, bool bind_placeholder) {
  return resolve_at(dll, name, bind_placeholder, 0);
}

// Tries host stubs first, then the guest DLL's exports, which may load that DLL; each step takes
// the exact name before the undecorated one. A DLL in builtin is not looked for on disk. The depth
// counts the forwards followed so far.
u32 Machine::resolve_at(const std::string& dll, const std::string& name, bool bind_placeholder, int depth) {
  std::string d = norm_dll(dll);
  bool is_builtin;
  {
    std::lock_guard lock(mu);
    if (auto alias = aliases.find(d); alias != aliases.end()) d = alias->second;
    is_builtin = builtin.count(d) != 0;
  }
  std::string n = name;
  u32 ordinal;
  if (parse_ordinal(n, ordinal) && ordinal_hook) {
    // The hook can turn an ordinal into a name, letting it match a host function registered by
    // name. An empty answer keeps the "#" form.
    std::string named = ordinal_hook(d, ordinal);
    if (!named.empty()) n = named;
  }
  const std::string u = undecorated(n);
  if (u32 stub = import_stub(d, n)) return stub;
  if (!u.empty())
    if (u32 stub = import_stub(d, u)) return stub;
  if (!is_builtin) {
    if (const Module* m = load_library(d)) {
      if (u32 found = lookup_export(m, n, depth)) return found;
      if (!u.empty())
        if (u32 found = lookup_export(m, u, depth)) return found;
    }
  }
  return bind_placeholder ? placeholder(d, n) : 0;
}

// Registers a stub that returns 0 and reports its label on the first call only. The hook supplies
// the argument bytes the stub must pop; a negative answer counts as 0, which leaves the arguments
// to the caller. A later resolve of the same name finds this stub through import_stub.
u32 Machine::placeholder(const std::string& dll, const std::string& name) {
  const std::string label = dll + "!" + name;
  const int bytes = sig_hook ? sig_hook(dll, name) : -1;
  std::lock_guard lock(mu);
  // Must be read before add_import, which inserts the DLL into builtin through add_stub.
  const bool was_builtin = builtin.count(dll) != 0;
  const u32 stub = add_import(dll, name, bytes >= 0 ? unsigned(bytes) : 0, [this, label](Thread&) -> unsigned {
    bool first;
    {
      std::lock_guard lock(g_reported_mu);
      first = g_reported.insert(label).second;
    }
    if (first) {
      if (unresolved_hook)
        unresolved_hook(label);
      else
        std::fprintf(stderr, "[cpu] unresolved import called: %s\n", label.c_str());
    }
    return 0;
  });
  // A stand-in for a missing export does not make a guest DLL one the host implements.
  if (!was_builtin) builtin.erase(dll);
  return stub;
}

// Returns 0 when nothing matches. A forward "KERNEL32.Sleep" is resolved again as "Sleep" in
// "KERNEL32.dll", without a placeholder, so that a failure returns here as 0 and the caller can
// still try the undecorated name.
u32 Machine::lookup_export(const Module* m, const std::string& name, int depth) {
  if (!m || depth > kMaxForwardDepth) return 0;
  u32 ordinal;
  if (parse_ordinal(name, ordinal)) {
    auto it = m->ordinals.find(ordinal);
    return it == m->ordinals.end() ? 0 : it->second;
  }
  if (auto it = m->exports.find(name); it != m->exports.end()) return it->second;
  auto fwd = m->forwards.find(name);
  if (fwd == m->forwards.end()) return 0;
  const size_t dot = fwd->second.find('.');
  if (dot == std::string::npos) return 0;
  return resolve_at(fwd->second.substr(0, dot) + ".dll", fwd->second.substr(dot + 1), false, depth + 1);
}

// Takes one entry at a time until the queue is empty, since a DllMain may load more DLLs. An entry
// is removed and marked before its call, so a nested run does not start it twice.
void Machine::run_inits(Thread& t) {
  for (;;) {
    Module* m;
    {
      std::lock_guard lock(mu);
      if (pending_inits.empty()) return;
      m = pending_inits.front();
      pending_inits.erase(pending_inits.begin());
      const bool runs = m->is_dll && !m->inited;
      m->inited = true;
      if (!runs || m->entry == 0) continue;
    }
    const u32 args[3] = {m->base, kDllProcessAttach, 0};
    const Result r = t.call_n(m->entry, args, 3);
    // Only the low byte of the result is tested. A failure is reported, and the remaining entry
    // points still run.
    if (r.kind != 0 || (r.value & 0xFF) == 0)
      std::fprintf(stderr, "[cpu] DllMain(%s, ATTACH) failed kind=%d ret=%u\n", m->name.c_str(), int(r.kind),
                   r.value);
  }
}

}  // namespace qelt::cpu
