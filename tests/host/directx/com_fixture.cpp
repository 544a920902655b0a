/*
 * Gives the DirectX tests one shared host and lets them call COM methods as guest code does.
 * GuestCaller writes a call block into guest memory, runs the translated method caller on its own
 * guest thread, and reads EAX and both ESP values back from the block. GuestCallback shares a
 * fixed data page with the translated callback: answers go in, counts and arguments come out.
 * ensure_host must run before either is used.
 */
#include "tests/host/directx/com_fixture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "cpu/machine.h"
#include "host/kernel32/k32_mem.h"
#include "tests/host/kernel32/k32_mem_fixture.h"

namespace com_test {

using qelt::host::g_host;

void ensure_host() {
  static std::once_flag once;
  // If the setup throws, call_once leaves the flag unset and the next call tries again.
  std::call_once(once, [] {
    qelt::host::ensure_test_host();
    if (qelt::host::heap_of_handle(qelt::host::kHeapHandleBase) == nullptr) qelt::host::heap_create();
    // The translated callback has this address built in, so a page anywhere else would be of no
    // use to it.
    if (g_host->valloc(kCallbackData, callback_data::kSize, true, 0x1000) != kCallbackData)
      throw std::runtime_error("the callback's data page is taken");
  });
}

u32 ld(u32 addr) {
  u32 value;
  std::memcpy(&value, g_host->base + u64(addr), 4);
  return value;
}
void st(u32 addr, u32 value) { std::memcpy(g_host->base + u64(addr), &value, 4); }

GuestCaller::GuestCaller()
    : t_(*g_host, 0x10000),
      block_(qelt::host::hp_alloc_default(call_block::kSize)),
      scratch_(qelt::host::hp_alloc_default(16)) {}

MethodCall GuestCaller::call(u32 obj, u32 slot, std::initializer_list<u32> args) {
  return call(obj, slot, std::vector<u32>(args));
}

MethodCall GuestCaller::call(u32 obj, u32 slot, const std::vector<u32>& args) {
  namespace b = call_block;
  // Nine arguments fill the block from 0x0C up to 0x30, where kEspBefore starts; a tenth would
  // overwrite it.
  if (args.size() > b::kMaxArgs) throw std::invalid_argument("too many arguments");
  st(block_ + b::kObject, obj);
  st(block_ + b::kSlot, slot);
  st(block_ + b::kPushed, u32(args.size()));
  for (size_t i = 0; i < args.size(); i++) st(block_ + b::kArgs + 4 * u32(i), args[i]);
  const qelt::cpu::Result r = t_.call_n(kMethodCaller, &block_, 1);
  if (r.kind != 0) ADD_FAILURE() << "the method call ended with kind " << r.kind << " at " << std::hex << r.eip;
  return {ld(block_ + b::kEaxAfter), ld(block_ + b::kEspBefore), ld(block_ + b::kEspAfter)};
}

u32 GuestCaller::word() const { return ld(scratch_); }
void GuestCaller::set_word(u32 value) const { st(scratch_, value); }

GuestCallback::GuestCallback(u32 argc, std::vector<u32> answers) : argc_(argc) {
  namespace d = callback_data;
  // Without an answer there would be no last one to repeat, and size() - 1 would wrap. More than
  // kMaxArgs arguments would spill into the next call's record.
  if (answers.empty() || answers.size() > d::kMaxAnswers || argc > call_block::kMaxArgs)
    throw std::invalid_argument("callback outside its data block");
  g_host->vzero(kCallbackData, d::kSize);
  st(kCallbackData + d::kArgc, argc);
  // The last answer fills the remaining words: {1, 1, 0} becomes 1, 1 and then fourteen zeros.
  for (u32 i = 0; i < d::kMaxAnswers; i++)
    st(kCallbackData + d::kAnswers + 4 * i, answers[std::min<size_t>(i, answers.size() - 1)]);
}

u32 GuestCallback::call_count() const { return ld(kCallbackData + callback_data::kCalls); }

std::vector<std::vector<u32>> GuestCallback::calls() const {
  namespace d = callback_data;
  // The count goes on rising after kMaxCalls, but records stop there.
  std::vector<std::vector<u32>> out(std::min(call_count(), d::kMaxCalls));
  for (u32 call = 0; call < out.size(); call++)
    for (u32 i = 0; i < argc_; i++)
      out[call].push_back(ld(kCallbackData + d::kRecords + 4 * (call * call_block::kMaxArgs + i)));
  return out;
}

qelt::host::ComIface& lasting_iface(std::string name, std::vector<qelt::host::ComMethod> methods,
                                    std::vector<qelt::host::Iid> iids) {
  return *new qelt::host::ComIface(std::move(name), std::move(methods), std::move(iids));
}

// Stubs lie 16 bytes apart, so kStubBase + 0x20 belongs to slot 2.
u32 stub_argbytes(u32 stub) { return g_host->slots[(stub - qelt::cpu::kStubBase) / 16].argbytes; }

std::string stub_label(u32 stub) {
  std::lock_guard lock(g_host->mu);
  return g_host->imports[g_host->slots[(stub - qelt::cpu::kStubBase) / 16].index].label;
}

}  // namespace com_test
