#include "host/system/advapi32.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/system/psapi.h"
#include "host/system/shell32.h"
#include "host/system/winmm.h"
#include "host/ui/cocoa_settings.h"
#include "host/win_error.h"
#include "plat/ascii.h"
#include "plat/crypto.h"
#include "plat/guest_window.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

using cpu::Thread;
using uint = unsigned;

// ---- CryptoAPI: SHA-1 hashes and random bytes ----

constexpr u32 CALG_SHA1 = 0x8004;
constexpr u32 HP_HASHVAL = 2;
constexpr u32 HP_HASHSIZE = 4;
constexpr u32 kDigestSize = 20;
constexpr u32 kHashSizeBytes = 4;  // HP_HASHSIZE's value is one DWORD

// A hash in progress until its digest is first taken, then fixed.
struct HashObj : KObj {
  HashObj() { type = Type::Crypt; }
  plat::Sha1 sha1;
  plat::Sha1::Digest digest{};
  bool finalized = false;
};

// The hash behind a handle; empty for any other handle, the provider's included. The pointer keeps the
// object alive for the call whoever closes the handle meanwhile.
std::shared_ptr<HashObj> hash_of(u32 handle) { return std::dynamic_pointer_cast<HashObj>(g_host->get(handle)); }

// Whether [addr, addr + len) lies inside the guest window.
bool in_window(u32 addr, u32 len) { return u64(addr) + len <= plat::kGuestWindowSize; }

u32 fail(Thread& t, u32 error) {
  set_last_error(t, error);
  return 0;
}

u32 get_hash_param(Thread& t, u32 handle, u32 param, u32 buf, u32 len_out) {
  std::shared_ptr<HashObj> hash = hash_of(handle);
  if (!hash) return fail(t, ERROR_INVALID_HANDLE);
  // Both parameters answer a size query (null buffer) and refuse a buffer too small for the value.
  auto put = [&](u32 size, auto write) -> u32 {
    const u32 cap = buf ? recomp::ld32(t.ctx, len_out) : 0;
    recomp::st32(t.ctx, len_out, size);
    if (!buf) return 1;
    if (cap < size) return fail(t, ERROR_MORE_DATA);
    write();
    return 1;
  };
  switch (param) {
    case HP_HASHVAL:
      if (!hash->finalized) {
        hash->digest = hash->sha1.digest();
        hash->finalized = true;
      }
      return put(kDigestSize, [&] { std::memcpy(guest(buf), hash->digest.data(), kDigestSize); });
    case HP_HASHSIZE:
      return put(kHashSizeBytes, [&] { recomp::st32(t.ctx, buf, kDigestSize); });
    default:
      return fail(t, ERROR_INVALID_PARAMETER);
  }
}

void def_crypto() {
  const char* dll = "advapi32.dll";
  // The provider is an empty object; names, type and flags are accepted and ignored.
  def(dll, "CryptAcquireContextA", [](Thread& t, uint out, uint, uint, uint, uint) -> uint {
    auto provider = std::make_shared<KObj>();
    provider->type = KObj::Type::Crypt;
    recomp::st32(t.ctx, out, g_host->new_handle(std::move(provider)));
    return 1;
  });
  // Both close any handle, and leave the last error alone when it is not open.
  def(dll, "CryptReleaseContext", [](Thread&, uint handle, uint) -> uint { return g_host->close(handle); });
  def(dll, "CryptCreateHash", [](Thread& t, uint, uint alg, uint, uint, uint out) -> uint {
    if (alg != CALG_SHA1) return fail(t, NTE_BAD_ALGID);
    recomp::st32(t.ctx, out, g_host->new_handle(std::make_shared<HashObj>()));
    return 1;
  });
  // Data after the digest was taken leaves it as it is.
  def(dll, "CryptHashData", [](Thread& t, uint handle, uint data, uint len, uint) -> uint {
    std::shared_ptr<HashObj> hash = hash_of(handle);
    if (!hash) return fail(t, ERROR_INVALID_HANDLE);
    if (!in_window(data, len)) return fail(t, ERROR_NOACCESS);
    if (!hash->finalized) hash->sha1.update(guest(data), len);
    return 1;
  });
  def(dll, "CryptGetHashParam", [](Thread& t, uint handle, uint param, uint buf, uint len_out, uint) {
    return get_hash_param(t, handle, param, buf, len_out);
  });
  def(dll, "CryptDestroyHash", [](Thread&, uint handle) -> uint { return g_host->close(handle); });
  def(dll, "CryptGenRandom", [](Thread& t, uint, uint len, uint buf) -> uint {
    if (!in_window(buf, len)) return fail(t, ERROR_NOACCESS);
    if (!plat::random_bytes(guest(buf), len)) return fail(t, NTE_FAIL);
    return 1;
  });
}

// ---- The user name ----

std::string guest_user_name() {
  if (const char* name = std::getenv("QELT_PLAYER_NAME"); name && *name) return name;
  if (std::string nickname = ui::nickname_get(); !nickname.empty()) return nickname;
  return "qelt";
}

// Writes the name when it fits; stores its length with the terminator in either case.
template <class Str, class Put>
u32 put_user_name(Thread& t, u32 buf, u32 size_io, const Str& name, Put put) {
  put(buf, recomp::ld32(t.ctx, size_io), name);
  recomp::st32(t.ctx, size_io, u32(name.size() + 1));
  return 1;
}

// ---- The registry: an empty key table ----

// One value: its REG_ type and its bytes.
struct RegVal {
  u32 type = 0;
  std::string data;
};

// Key path (lower case) -> value name (lower case) -> value. Nothing fills it, so every open finds no key;
// with no writes, the tables need no lock.
std::map<std::string, std::map<std::string, RegVal>> g_keys;
std::map<u32, std::string> g_open;  // open key handle -> its path
u32 g_nextkey = 0x80001000;

const char* root_name(u32 key) {
  switch (key) {
    case 0x80000000: return "hkcr";  // HKEY_CLASSES_ROOT
    case 0x80000001: return "hkcu";  // HKEY_CURRENT_USER
    case 0x80000002: return "hklm";  // HKEY_LOCAL_MACHINE
    case 0x80000003: return "hku";   // HKEY_USERS
    default: return nullptr;
  }
}

u32 reg_open(Thread& t, u32 key, const std::string& subkey, u32 key_out) {
  std::string base;
  if (const char* root = root_name(key)) {
    base = root;
  } else {
    auto open = g_open.find(key);
    if (open == g_open.end() || open->second.empty()) return ERROR_INVALID_HANDLE;
    base = open->second;
  }
  const std::string path = plat::ascii_lower(subkey.empty() ? base : base + "\\" + subkey);
  if (!g_keys.contains(path)) return ERROR_FILE_NOT_FOUND;
  const u32 handle = g_nextkey++;
  g_open.emplace(handle, path);
  recomp::st32(t.ctx, key_out, handle);
  return ERROR_SUCCESS;
}

u32 reg_query_value(Thread& t, u32 key, u32 name, u32 type_out, u32 data, u32 size_io) {
  auto open = g_open.find(key);
  if (open == g_open.end()) return ERROR_INVALID_HANDLE;
  auto values = g_keys.find(open->second);
  if (values == g_keys.end()) return ERROR_FILE_NOT_FOUND;
  auto value = values->second.find(plat::ascii_lower(a2s(name)));
  if (value == values->second.end()) return ERROR_FILE_NOT_FOUND;
  const RegVal& v = value->second;
  if (type_out) recomp::st32(t.ctx, type_out, v.type);
  if (size_io) {
    const u32 cap = recomp::ld32(t.ctx, size_io);
    recomp::st32(t.ctx, size_io, u32(v.data.size()));
    if (data && cap < v.data.size()) return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(guest(data), v.data.data(), v.data.size());
  return ERROR_SUCCESS;
}

void def_user_and_registry() {
  const char* dll = "advapi32.dll";
  def(dll, "GetUserNameA", [](Thread& t, uint buf, uint size_io) {
    return put_user_name(t, buf, size_io, guest_user_name(), put_cstr);
  });
  def(dll, "GetUserNameW", [](Thread& t, uint buf, uint size_io) {
    return put_user_name(t, buf, size_io, utf8_to_u16(guest_user_name()), put_wstr);
  });
  def(dll, "RegOpenKeyExA", [](Thread& t, uint key, uint subkey, uint, uint, uint out) {
    return reg_open(t, key, a2s(subkey), out);
  });
  def(dll, "RegOpenKeyA", [](Thread& t, uint key, uint subkey, uint out) { return reg_open(t, key, a2s(subkey), out); });
  def(dll, "RegQueryValueExA", [](Thread& t, uint key, uint name, uint, uint type_out, uint data, uint size_io) {
    return reg_query_value(t, key, name, type_out, data, size_io);
  });
  def(dll, "RegCloseKey", [](Thread&, uint key) -> uint {
    if (auto open = g_open.find(key); open != g_open.end()) g_open.erase(open);
    return ERROR_SUCCESS;
  });
}

// ---- The event log: no source is ever registered ----

// Entered without `def`, so the calls are never traced; they read nothing and return 0.
void def_event_log() {
  const char* dll = "advapi32.dll";
  const cpu::HostFn nothing = [](Thread&) -> unsigned { return 0; };
  for (const char* name : {"RegisterEventSourceA", "DeregisterEventSource", "ReportEventA"})
    g_host->add_import(dll, name, unsigned(Host::sig(dll, name)), nothing);
}

}  // namespace

void init_advapi() {
  def_crypto();
  def_user_and_registry();
  def_event_log();
  def_shell32();
  def_psapi();
  def_winmm();
}

}  // namespace qelt::host
