// Registration of host functions: `def` turns a lambda taking the guest thread and its stdcall arguments
// into an import the guest calls through a stub, `defc` registers a caller-cleans export; `def_stub` registers
// raw x86 stub bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cpu/machine.h"
#include "host/core.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace detail {

// The number of unsigned arguments a host function takes after the Thread&.
template <class Sig>
struct HostSignature;
template <class R, class... A>
struct HostSignature<R(cpu::Thread&, A...)> {
  static_assert((std::is_same_v<A, unsigned> && ...), "host function arguments are unsigned int");
  static_assert(std::is_same_v<R, unsigned> || std::is_void_v<R>, "host functions return unsigned int or nothing");
  static constexpr size_t args = sizeof...(A);
};
template <class C, class R, class... A>
struct HostSignature<R (C::*)(cpu::Thread&, A...) const> : HostSignature<R(cpu::Thread&, A...)> {};
template <class C, class R, class... A>
struct HostSignature<R (C::*)(cpu::Thread&, A...)> : HostSignature<R(cpu::Thread&, A...)> {};
template <class R, class... A>
struct HostSignature<R (*)(cpu::Thread&, A...)> : HostSignature<R(cpu::Thread&, A...)> {};

template <class F>
constexpr size_t host_args() {
  if constexpr (std::is_class_v<F>)
    return HostSignature<decltype(&F::operator())>::args;
  else
    return HostSignature<F>::args;
}

// "[call %u] %s(%s) = %x" for one traced call; the arguments are read before the call.
std::string trace_args(cpu::Thread& t, size_t n);
void trace_call(cpu::Thread& t, const std::string& label, const std::string& args, unsigned result);

}  // namespace detail

// Reads the guest arguments I... at ESP + 4 + 4i (ESP at the return address) and calls f; the bridge pops
// them afterwards. An aligned argument block inside the guest window is read without a check per argument.
template <class F, size_t... I>
[[gnu::always_inline]] inline unsigned invoke_thunk(F& f, cpu::Thread& t) {
  const u32 esp = *t.esp_ref;
  constexpr u64 block = 4 * (sizeof...(I) + 1);  // the return address and the arguments
  auto call = [&](auto arg) -> unsigned {
    (void)arg;  // unused without arguments
    if constexpr (std::is_void_v<decltype(f(t, ((void)I, 0u)...))>) {
      f(t, arg(u32(I))...);
      return 0;
    } else {
      return f(t, arg(u32(I))...);
    }
  };
  if (esp % 4 == 0 && esp <= u32((u64(1) << 32) - block)) [[likely]] {
    const u32* args = reinterpret_cast<const u32*>(t.mem + u64(esp) + 4);
    return call([args](u32 i) { return __atomic_load_n(args + i, __ATOMIC_ACQUIRE); });
  }
  return call([&t, esp](u32 i) { return recomp::ld32(t.ctx, esp + 4 + 4 * i); });
}

namespace detail {

template <class F, class Indices>
struct DefCall;
template <class F, size_t... I>
struct DefCall<F, std::index_sequence<I...>> {
  bool trace;
  u16 argbytes;  // popped on return
  std::string label;
  F fn;
  unsigned operator()(cpu::Thread& t) { return trace ? traced(t) : invoke_thunk<F, I...>(fn, t); }
  [[gnu::noinline]] unsigned traced(cpu::Thread& t) {
    std::string args = trace_args(t, sizeof...(I));
    unsigned result = invoke_thunk<F, I...>(fn, t);
    trace_call(t, label, args, result);
    return result;
  }
  // The bridge's plain calls of a DefCall, one for each setting of trace: the untraced one keeps no frame
  // of its own for the trace's strings.
  static u32 call(void* self, cpu::Thread& t) {
    DefCall& d = *static_cast<DefCall*>(self);
    return t.host_return(invoke_thunk<F, I...>(d.fn, t), d.argbytes);
  }
  static u32 call_traced(void* self, cpu::Thread& t) {
    DefCall& d = *static_cast<DefCall*>(self);
    return t.host_return(d.traced(t), d.argbytes);
  }
};

// Argument bytes to register for dll!name: the signature table's, with a message when the lambda disagrees.
unsigned checked_argbytes(const char* dll, const char* name, size_t lambda_args);
bool trace_enabled();

}  // namespace detail

// Registers lambda as dll!name on the process's machine.
template <class F>
void def(const char* dll, const char* name, F lambda) {
  constexpr size_t n = detail::host_args<F>();
  unsigned argbytes = detail::checked_argbytes(dll, name, n);
  using Call = detail::DefCall<F, std::make_index_sequence<n>>;
  auto call = std::make_shared<Call>(
      Call{detail::trace_enabled(), u16(argbytes), std::string(dll) + "!" + name, std::move(lambda)});
  cpu::HostCall plain{call->trace ? &Call::call_traced : &Call::call, call.get()};
  g_host->add_import(dll, name, argbytes, [call = std::move(call)](cpu::Thread& t) { return (*call)(t); }, plain);
}

// Registers handler as dll!name for a caller-cleans export: the stub removes no argument bytes, the signature
// table is not asked and calls are not traced; the handler reads its arguments from the guest stack itself.
template <class F>
void defc(const char* dll, const char* name, F handler) {
  g_host->add_import(dll, name, 0, cpu::HostFn(std::move(handler)));
}

// Sets the calling guest thread's last-error value (TEB +0x34), through which host functions report failures.
void set_last_error(cpu::Thread& t, u32 code);

// Registers raw x86 stub bytes as dll!name on the process's machine.
u32 def_stub(const char* dll, const char* name, std::vector<uint8_t> bytes);

// The name of an import given by ordinal, empty when unknown; dll is already normalised.
std::string ordinal_name(const std::string& dll, unsigned ordinal);

}  // namespace qelt::host
