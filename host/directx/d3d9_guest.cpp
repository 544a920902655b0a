/*
 * Gives 32-bit guest code COM objects that stand for the renderer's host objects. wrap turns a
 * renderer pointer into a guest block, reusing the live block of a pointer it already knows, and
 * unwrap leads back from block to renderer object. The stub vtables are built from g_handlers at
 * the first wrap of an interface and then cached, so its handlers have to be registered before
 * that. An owned block is counted in its owner's block; the Release that takes that count to 0
 * removes the map entries under g_wmu, then releases the renderer objects and frees the blocks
 * outside the lock.
 */
#include "host/directx/d3d9_guest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/core.h"
#include "host/directx/hresult.h"
#include "host/kernel32/k32_mem.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

std::map<std::string, D3d9Handler> g_handlers;
void (*g_final_release_hook)(u32 counting_object) = nullptr;

namespace {

constexpr Iid kIidResource9 =
    make_iid(0x05EEC05D, 0x8F7D, 0x4362, {0xB9, 0x99, 0xD1, 0xBA, 0xF3, 0x57, 0xC7, 0x04});
constexpr Iid kIidBaseTexture9 =
    make_iid(0x580CA87E, 0x1D3C, 0x4D54, {0x99, 0x1D, 0xB7, 0xD3, 0xE3, 0xC2, 0x98, 0xCE});

std::mutex g_wmu;  // guards the three maps below
std::unordered_map<d3d9metal::IUnknown*, u32> g_host_to_guest;
std::unordered_multimap<u32, u32> g_children;
std::map<std::string, ComIface*> g_iface_cache;

std::mutex lm;  // guards fail_counts
std::map<std::string, int> fail_counts;
std::atomic<u32> g_bad_locks{0};

u32 word(u32 addr) {
  u32 v;
  std::memcpy(&v, guest(addr), 4);
  return v;
}
void set_word(u32 addr, u32 v) { std::memcpy(guest(addr), &v, 4); }

// The count sits in guest memory and several guest threads may change it at once, so it is counted
// through an atomic view of the word.
std::atomic_ref<u32> count_word(u32 obj) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(guest(obj + WrappedObject::kCount)));
}
u32 owner_of(u32 obj) { return word(obj + WrappedObject::kOwner); }
// The block whose count word stands for obj. A texture level owned by a texture is counted in the
// texture's block, so holding the level keeps the texture alive. One step is followed: an owner's
// own owner is not looked up.
u32 counting_object(u32 obj) {
  const u32 owner = owner_of(obj);
  return owner != 0 ? owner : obj;
}
d3d9metal::IUnknown* renderer_of(u32 obj) {
  u64 p;
  std::memcpy(&p, guest(obj + WrappedObject::kRenderer), 8);
  return reinterpret_cast<d3d9metal::IUnknown*>(p);
}

bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The identifiers an interface answers besides IUnknown.
std::vector<Iid> answered_iids(const IfaceDesc& desc) {
  const std::string name = desc.name;
  std::vector<Iid> iids;
  if (is_one_of(name, {"IDirect3D9", "IDirect3DDevice9", "IDirect3DSurface9", "IDirect3DTexture9",
                       "IDirect3DCubeTexture9", "IDirect3DVolumeTexture9", "IDirect3DVertexBuffer9",
                       "IDirect3DIndexBuffer9", "IDirect3DQuery9"}))
    iids.push_back(*desc.iid);
  if (is_one_of(name, {"IDirect3DTexture9", "IDirect3DCubeTexture9", "IDirect3DVolumeTexture9",
                       "IDirect3DSurface9", "IDirect3DVertexBuffer9", "IDirect3DIndexBuffer9"})) {
    iids.push_back(kIidResource9);
    iids.push_back(kIidBaseTexture9);
  }
  return iids;
}

// Compares the 16 raw bytes of the guest's identifier with IUnknown and the interface's list.
// Every accepted identifier yields the same block, since one vtable serves them all. A null
// argument is refused before anything is written.
u32 query_interface(const std::vector<Iid>& iids, cpu::Thread& t, u32 self) {
  const u32 riid = d3d9_arg(t, 1), out = d3d9_arg(t, 2);
  if (riid == 0 || out == 0) return E_POINTER;
  Iid iid;
  std::memcpy(iid.data(), guest(riid), iid.size());
  bool answered = iid == kIidIUnknown;
  for (const Iid& known : iids) answered = answered || iid == known;
  if (!answered) {
    recomp::st32(t.ctx, out, 0);
    return E_NOINTERFACE;
  }
  recomp::st32(t.ctx, out, self);
  add_reference(self);
  return S_OK;
}

u32 add_ref(cpu::Thread&, u32 self) { return count_word(counting_object(self)).fetch_add(1) + 1; }

// The block goes back to the heap zeroed, so a later call through it finds no renderer object.
void free_block(u32 obj) {
  std::memset(guest(obj), 0, WrappedObject::kSize);
  hp_free_default(obj);
}

u32 release(cpu::Thread&, u32 self) {
  const u32 root = counting_object(self);
  // fetch_sub returns the old value, so one thread alone sees 1. With two threads releasing at
  // count 2, one gets 2 and returns 1, the other gets 1 and tears the object down.
  const u32 before = count_word(root).fetch_sub(1);
  if (before != 1) return before - 1;
  if (g_final_release_hook != nullptr) g_final_release_hook(root);
  d3d9metal::IUnknown* object = renderer_of(root);
  std::vector<std::pair<u32, d3d9metal::IUnknown*>> children;
  {
    std::lock_guard lock(g_wmu);
    if (object == nullptr) return 0;  // a freed block
    // The binding's globals never name a freed block.
    u32 named = root;
    // A failed exchange overwrites named with the value it found, so named is set to root again
    // before the second exchange.
    g_guest_d3d9.compare_exchange_strong(named, 0);
    named = root;
    if (g_guest_device.compare_exchange_strong(named, 0)) g_host_device.store(nullptr);
    // A wrap during this Release may have entered a new block for the object: its entry stays.
    if (auto live = g_host_to_guest.find(object); live != g_host_to_guest.end() && live->second == root)
      g_host_to_guest.erase(live);
    auto [first, last] = g_children.equal_range(root);
    for (auto it = first; it != last; ++it) {
      // A child may have been wrapped again since the count fell to 0; its entry is erased only
      // while it still names this block.
      d3d9metal::IUnknown* child = renderer_of(it->second);
      auto entry = g_host_to_guest.find(child);
      if (entry != g_host_to_guest.end() && entry->second == it->second) g_host_to_guest.erase(entry);
      children.emplace_back(it->second, child);
    }
    g_children.erase(root);
  }
  // The map entries are gone by now, so wrap can't hand out one of these blocks during the
  // teardown. Each block holds one renderer reference, given back here, the children's before the
  // owner's.
  for (const auto& [block, child] : children) {
    if (child != nullptr) child->Release();
    free_block(block);
  }
  object->Release();
  free_block(root);
  return 0;
}

// Under g_wmu.
ComIface& iface(const char* name) {
  auto cached = g_iface_cache.find(name);
  if (cached != g_iface_cache.end()) return *cached->second;
  const IfaceDesc& desc = iface_desc(name);
  const std::vector<Iid> iids = answered_iids(desc);
  std::vector<ComMethod> methods;
  for (u32 i = 0; i < desc.count; ++i) {
    const std::string key = std::string(desc.name) + "::" + desc.methods[i].name;
    ComMethod method{desc.methods[i].name, int(desc.methods[i].argc), {}};
    if (auto h = g_handlers.find(key); h != g_handlers.end()) {
      // Slots 0 to 2 bypass the failure wrapper: AddRef and Release return counts, which are not
      // to be judged as an HRESULT.
      method.fns = i >= 3 ? h->second.logged : h->second.plain;
      method.body = h->second.body;
    } else if (i == 0) {
      method.handler = [iids](cpu::Thread& t, u32 self) { return query_interface(iids, t, self); };
    } else if (i == 1) {
      method.handler = add_ref;
    } else if (i == 2) {
      method.handler = release;
    }
    methods.push_back(std::move(method));
  }
  auto* built = new ComIface(desc.name, std::move(methods), {});  // kept for the process
  g_iface_cache.emplace(name, built);
  return *built;
}

// Adds a reference while the count is above 0; false for an object whose final Release is under way.
bool add_live_reference(u32 obj) {
  // A plain fetch_add could raise a count from 0 and revive a block that release is about to free.
  // A failed exchange reloads seen, so the loop ends as soon as another thread has brought the
  // count to 0.
  std::atomic_ref<u32> count = count_word(counting_object(obj));
  u32 seen = count.load();
  while (seen != 0)
    if (count.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

}  // namespace

const IfaceDesc& iface_desc(const char* name) {
  for (const IfaceDesc& desc : tab)
    if (std::strcmp(desc.name, name) == 0) return desc;
  std::fprintf(stderr, "[d3d9] unknown iface %s\n", name);
  std::abort();
}

// Uses up the caller's reference on each path: a new block keeps it, while a known object or a
// failed allocation gives it back.
u32 wrap(d3d9metal::IUnknown* object, const char* name, u32 owner) {
  if (object == nullptr) return 0;
  std::lock_guard lock(g_wmu);
  if (auto known = g_host_to_guest.find(object); known != g_host_to_guest.end() && add_live_reference(known->second)) {
    object->Release();
    return known->second;
  }
  const u32 vtable = iface(name).vtbl();
  const u32 obj = hp_alloc_default(WrappedObject::kSize);
  if (obj == 0 || vtable == 0) {
    if (obj != 0) hp_free_default(obj);
    object->Release();
    return 0;
  }
  set_word(obj + WrappedObject::kVtable, vtable);
  set_word(obj + WrappedObject::kCount, 1);
  const u64 pointer = reinterpret_cast<u64>(object);
  std::memcpy(guest(obj + WrappedObject::kRenderer), &pointer, 8);
  // Replaces the entry of a block whose final Release is under way, if there is one; release sees
  // that the entry no longer names its block and leaves it.
  g_host_to_guest[object] = obj;
  if (owner != 0) {
    set_word(obj + WrappedObject::kOwner, owner);
    g_children.emplace(owner, obj);
    // The new reference is counted on the owner; the 1 in the child's own count word is not read
    // while it has an owner.
    count_word(counting_object(owner)).fetch_add(1);
  }
  return obj;
}

d3d9metal::IUnknown* unwrap(u32 object) { return object == 0 ? nullptr : renderer_of(object); }

void add_reference(u32 obj) { count_word(counting_object(obj)).fetch_add(1); }

u32 d3d9_arg(cpu::Thread& t, u32 i) { return com_arg(t, i); }

void* host_ptr(u32 guest_address) { return guest_address == 0 ? nullptr : guest(guest_address); }

void put_out_word(cpu::Thread& t, u32 out, u32 value) {
  if (out != 0) recomp::st32(t.ctx, out, value);
}

// Any hr of 0 or above counts as success. An object that comes with a failure is released, since
// no guest block will hold its reference.
u32 put_object(cpu::Thread& t, u32 out, d3d9metal::HRESULT hr, d3d9metal::IUnknown* object, const char* name, u32 owner) {
  u32 result = 0;
  if (hr >= 0)
    result = wrap(object, name, owner);
  else if (object != nullptr)
    object->Release();
  put_out_word(t, out, result);
  return u32(hr);
}

u32 log_failure(const std::string& key, u32 result, cpu::Thread& t) {
  std::lock_guard lock(lm);
  // The old value is compared, so 0, 1 and 2 print and later failures of the key are only counted.
  // Five arguments are printed whatever the method takes.
  if (fail_counts[key]++ < 3)
    logf("[d3d9] %s failed: %08x (args %x %x %x %x %x)", key.c_str(), result, d3d9_arg(t, 1), d3d9_arg(t, 2),
         d3d9_arg(t, 3), d3d9_arg(t, 4), d3d9_arg(t, 5));
  return result;
}

void log_bad_lock(const char* what) {
  if (g_bad_locks.fetch_add(1) <= 4)
    logf("[d3d9] %s returned a pointer outside guest memory (renderer allocator hook missing)", what);
}

// The range is half open: base itself is inside, base plus the window size is not.
bool in_guest_memory(const void* p) {
  const auto* byte = static_cast<const u8*>(p);
  return byte >= g_host->base && byte < g_host->base + plat::kGuestWindowSize;
}

// Valid only for a pointer that in_guest_memory accepts: base + 0x1000 gives 0x1000, while
// anything beyond the window would be cut to 32 bits.
u32 guest_address_of(const void* p) { return u32(static_cast<const u8*>(p) - g_host->base); }

}  // namespace qelt::host
