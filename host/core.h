// The emulated Windows process: the Host with its handle table, logging, the 100 ns clocks, guest strings
// and the end of the process.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cpu/machine.h"
#include "host/config.h"
#include "plat/guest_window.h"
#include "recomp/types.h"

namespace qelt::cpu {
class Thread;
}

namespace qelt::host {

struct HostThread;

// Base of every kernel object behind a guest handle. Its atomic fields are only accessed sequentially
// consistently (the waits depend on it); the others are plain.
struct KObj {
  enum class Type : i32 { Event = 0, Mutex = 1, Semaphore = 2, Thread = 3, File = 4, Find = 5, Crypt = 7 };

  virtual ~KObj() = default;

  Type type = Type::Event;
  std::atomic<u8> signalled{0};      // events and threads: bit 0 set = ready
  std::atomic<u32> waiter_count{0};  // registrations of waiting threads, one per wait-list entry
  u8 manual_reset = 0;               // events: taking the event leaves it signalled
  std::atomic<u32> owner{0};         // mutexes: guest thread id of the owner, 0 = free
  i32 recursion = 0;                 // mutexes: times the owner holds it
  std::atomic<i32> sem_count{0};
  i32 sem_max = 1;
  u32 exit_code = 259;               // threads: STILL_ACTIVE until they end
  i32 fd = -1;                       // files: the host descriptor
  std::string name;                  // files: the host path; unused by the synchronisation objects
  // For the kinds of later families; the kinds here neither set nor read them.
  u64 reserved = 0;
  std::string name2;
  std::shared_ptr<void> extra;
};

inline constexpr u32 kFirstHandle = 0x100;

// A string one thread replaces while others read it: a reader gets the whole old or the whole new value.
class GuardedString {
 public:
  explicit GuardedString(std::string value) : value_(std::move(value)) {}
  std::string load() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void store(std::string value) {
    std::lock_guard lock(mu_);
    value_.swap(value);
  }

 private:
  mutable std::mutex mu_;
  std::string value_;
};

class Host : public cpu::Machine {
 public:
  Host();
  ~Host();

  // stdcall argument bytes of dll!name from the signature table, -1 when the table has no row.
  static int sig(const std::string& dll, const std::string& name);

  // One blocked thread, registered by address for the span of one wait.
  struct Waiter {
    std::condition_variable cv;
  };
  // Removes every registration of w under key; the caller holds wait_mu (which guards waiters, wait_desc
  // and the named objects, and is never held together with handles_mu).
  void wait_del(const void* key, Waiter* w);

  // Enters obj in the handle table under a new value (0x100, 0x104, ...; never reused).
  u32 new_handle(std::shared_ptr<KObj> obj);
  // The object behind a handle value; empty when the value is not in the table.
  std::shared_ptr<KObj> get(u32 handle);
  // Removes a handle value; false when it was not in the table.
  bool close(u32 handle);
  // Writes the state of every live guest thread through logf: candidate return addresses into the game, what
  // it waits for, where its current run began and its latest host calls (seh.cpp).
  void dump_threads();

  Config config;  // the start-up configuration
  std::mutex wait_mu;
  std::mutex handles_mu;                           // guards handles and next_handle
  std::unordered_map<const void*, std::vector<Waiter*>> waiters;  // object (or section) -> its waiters
  std::map<u32, std::shared_ptr<KObj>> handles;
  u32 next_handle = kFirstHandle;
  GuardedString cwd{"C:\\Games\\Qelt"};           // Windows form, no trailing backslash
  u32 unhandled_filter = 0;                        // guest address of the unhandled-exception filter
  std::vector<std::unique_ptr<HostThread>> host_threads;  // threads made by the game; guarded by wait_mu
  std::mutex threads_mu;                           // guards threads
  std::vector<cpu::Thread*> threads;
  double start_time = 0;                           // seconds of game time at boot
  u32 main_tid = 0;
  std::map<u32, std::string> wait_desc;            // thread id -> what it waits for
  // Module handles of the built-in DLLs, assigned on first request and kept for the life of the process.
  std::mutex pmu;                                  // guards the two maps
  std::map<std::string, u32> pseudo_handles;       // normalised DLL name -> handle
  std::map<u32, std::string> pseudo_names;         // handle -> normalised DLL name
  // kernel32's guest copies of the command line (ANSI, UTF-16) and its environment blocks: 0 until the first
  // call that asks for one, then published once and never changed.
  std::atomic<u32> cmd_a{0};
  std::atomic<u32> cmd_w{0};
  std::atomic<u32> envA{0};
  std::atomic<u32> envW{0};
};

extern Host* g_host;
extern std::mutex g_logmu;
extern double g_time_scale;        // rate of game time against monotonic time
extern void (*g_before_exit)();    // run once by the first exit with code 0

// One line on standard error; fmt carries no newline of its own.
[[gnu::format(printf, 1, 2)]] void logf(const char* fmt, ...);

// Monotonic time and game time in 100 ns units.
u64 qpc_real();
u64 qpc_now();

// The host address of guest address addr.
inline u8* guest(u32 addr) { return g_host->base + u64(addr); }
// Whether the guest range [addr, addr + len) lies inside the 4 GB window.
inline bool in_guest_window(u32 addr, u64 len) { return u64(addr) + len <= plat::kGuestWindowSize; }

// Zero-terminated ANSI and UTF-16 guest strings; empty for address 0.
std::string a2s(u32 addr);
std::u16string w2s(u32 addr);
std::string u16_to_utf8(const std::u16string& s);
std::u16string utf8_to_u16(const std::string& s);
// A UTF-16 unit at any host address, aligned or not.
inline u32 unit_at(const void* p) {
  u16 unit;
  std::memcpy(&unit, p, 2);
  return unit;
}
inline void put_unit(void* p, u32 unit) {
  const u16 v = u16(unit);
  std::memcpy(p, &v, 2);
}
// The same over n bytes (units) at src, which may sit at any address: with out null they count the units
// (bytes) of the result; otherwise they also write it to out, which has room for it. A zero byte or unit
// never continues a sequence or completes a surrogate pair.
size_t utf8_to_u16(const void* src, size_t n, void* out);
size_t u16_to_utf8(const void* src, size_t n, void* out);
// The UTF-8 sequence that begins at s[at] (at < s.size()): its length (1 to 4) when it is well-formed, else
// minus the length of its maximal ill-formed subpart, the bytes one U+FFFD stands for (Unicode's substitution
// of maximal subparts, as Python's decode with "replace" does it).
int utf8_sequence(std::string_view s, size_t at);
// s as valid UTF-8: every maximal ill-formed subpart (a surrogate, an overlong form, a code point above
// U+10FFFF, a stray or truncated sequence) becomes U+FFFD, everything else stays.
std::string utf8_scrub(std::string_view s);
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD
// Writes s and its terminator when they fit cap (bytes or units) and returns the length written without the
// terminator; otherwise writes nothing and returns the size needed with it.
u32 put_cstr(u32 addr, u32 cap, const std::string& s);
u32 put_wstr(u32 addr, u32 cap, const std::u16string& s);

// Runs the before-exit hook (first exit with code 0 only), flushes stdout and stderr and ends the process at
// once, without exit handlers.
[[noreturn]] void terminate_process(int code);

}  // namespace qelt::host
