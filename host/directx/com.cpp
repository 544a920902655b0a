#include "host/directx/com.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "host/core.h"
#include "host/directx/hresult.h"
#include "host/kernel32/k32_mem.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

std::map<u32, ComObj> g_objs;
std::mutex g_cmu;

namespace {

// An aligned guest word, for atomic read-modify-write from any guest thread.
std::atomic_ref<u32> guest_word(u32 addr) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(g_host->base + u64(addr)));
}

// (riid, out): IUnknown or a listed identifier gives `this` and one more reference.
u32 query_interface(const ComIface& iface, cpu::Thread& t, u32 self) {
  const u32 riid = com_arg(t, 1);
  const u32 out = com_arg(t, 2);
  if (riid == 0 || out == 0) return E_POINTER;
  Iid iid;
  std::memcpy(iid.data(), t.mem + u64(riid), iid.size());
  if (!iface.answers(iid.data())) {
    recomp::st32(t.ctx, out, 0);
    return E_NOINTERFACE;
  }
  guest_word(self + 4).fetch_add(1);
  recomp::st32(t.ctx, out, self);
  return S_OK;
}

u32 add_ref(cpu::Thread&, u32 self) { return guest_word(self + 4).fetch_add(1) + 1; }

// The Release that takes the count from 1 to 0 removes the entry and runs its destroy callback outside
// g_cmu; the state goes with the entry afterwards, also outside. A Release too many only counts on.
u32 release(cpu::Thread&, u32 self) {
  const u32 before = guest_word(self + 4).fetch_sub(1);
  if (before != 1) return before - 1;
  ComObj gone{};
  {
    std::lock_guard lock(g_cmu);
    auto node = g_objs.extract(self);
    if (!node.empty()) gone = std::move(node.mapped());
  }
  if (gone.destroy) gone.destroy();
  return 0;
}

// Logs each full method name once per run; reads no arguments.
u32 unimplemented(const std::string& full_name) {
  static std::mutex mu;
  static std::set<std::string> reported;
  bool first;
  {
    std::lock_guard lock(mu);
    first = reported.insert(full_name).second;
  }
  if (first) logf("[com] unimplemented %s", full_name.c_str());
  return E_NOTIMPL;
}

// The handler of slot i without one of its own.
ComHandler default_handler(const ComIface& iface, u32 i, const std::string& full_name) {
  switch (i) {
    case 0:
      return [&iface](cpu::Thread& t, u32 self) { return query_interface(iface, t, self); };
    case 1:
      return add_ref;
    case 2:
      return release;
    default:
      return [full_name](cpu::Thread&, u32) { return unimplemented(full_name); };
  }
}

// A slot that runs a ComHandler: `this` from ESP+4, then the handler.
[[gnu::always_inline]] inline u32 run_handler(const ComSlot& slot, cpu::Thread& t) {
  return (*static_cast<const ComHandler*>(slot.body.get()))(t, com_arg(t, 0));
}

}  // namespace

ComIface::ComIface(std::string iface_name, std::vector<ComMethod> method_list, std::vector<Iid> iid_list)
    : name(std::move(iface_name)), methods(std::move(method_list)), iids(std::move(iid_list)) {}

bool ComIface::answers(const u8* iid) const {
  auto same = [iid](const Iid& known) { return std::memcmp(iid, known.data(), known.size()) == 0; };
  return same(kIidIUnknown) || std::any_of(iids.begin(), iids.end(), same);
}

u32 ComIface::vtbl() {
  if (u32 built = vtable_.load(std::memory_order_acquire)) return built;
  std::lock_guard lock(build_mu_);
  if (u32 built = vtable_.load(std::memory_order_relaxed)) return built;
  const u32 n = u32(methods.size());
  const u32 table = hp_alloc_default(4 * (n + 1));
  if (table == 0) return 0;
  const std::string dll = "com:" + name;
  for (u32 i = 0; i < n; i++) {
    const ComMethod& m = methods[i];
    const std::string full_name = name + "::" + m.name;
    const u16 argbytes = u16(4 * (m.argc + 1));
    const ComSlotFns* fns = m.fns;
    std::shared_ptr<const void> body = m.body;
    if (fns == nullptr) {
      fns = &com_slot_fns<run_handler>;
      body = std::make_shared<const ComHandler>(m.handler ? m.handler : default_handler(*this, i, full_name));
    }
    auto slot = std::make_shared<ComSlot>(ComSlot{std::move(body), full_name, argbytes});
    // The bridge calls `plain`; fn does the same and owns the slot.
    const cpu::HostCall plain{fns->call, slot.get()};
    cpu::HostFn fn = [slot = std::move(slot), result = fns->result](cpu::Thread& t) { return result(*slot, t); };
    const u32 stub = g_host->add_import(dll, m.name, argbytes, std::move(fn), plain);
    guest_word(table + 4 * i).store(stub, std::memory_order_relaxed);
  }
  vtable_.store(table, std::memory_order_release);
  return table;
}

u32 com_new(ComIface& iface, std::shared_ptr<void> state, std::function<void()> destroy) {
  const u32 vtable = iface.vtbl();
  if (vtable == 0) return 0;
  const u32 obj = hp_alloc_default(16);
  if (obj == 0) return 0;
  guest_word(obj).store(vtable, std::memory_order_relaxed);
  guest_word(obj + 4).store(1, std::memory_order_relaxed);
  std::lock_guard lock(g_cmu);
  g_objs.insert_or_assign(obj, ComObj{&iface, std::move(state), std::move(destroy)});
  return obj;
}

void* com_state(u32 obj) {
  std::lock_guard lock(g_cmu);
  auto it = g_objs.find(obj);
  return it == g_objs.end() ? nullptr : it->second.state.get();
}

ComIface* com_iface(u32 obj) {
  std::lock_guard lock(g_cmu);
  auto it = g_objs.find(obj);
  return it == g_objs.end() ? nullptr : it->second.iface;
}

}  // namespace qelt::host
