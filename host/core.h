// The emulated Windows process: the Host with its handle table, logging, the 100 ns clocks, guest strings
// and the end of the process.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cpu/machine.h"
#include "host/config.h"
#include "recomp/types.h"

namespace qelt::cpu {
class Thread;
}

namespace qelt::host {

struct HostThread;

// Base of every kernel object behind a guest handle.
struct KObj {
  virtual ~KObj() = default;
};

inline constexpr u32 kFirstHandle = 0x100;

class Host : public cpu::Machine {
 public:
  ~Host();

  // stdcall argument bytes of dll!name from the signature table, -1 when the table has no row.
  static int sig(const std::string& dll, const std::string& name);

  // Enters obj in the handle table under a new value (0x100, 0x104, ...; never reused).
  u32 new_handle(std::shared_ptr<KObj> obj);
  // The object behind a handle value; empty when the value is not in the table.
  std::shared_ptr<KObj> get(u32 handle);
  // Removes a handle value; false when it was not in the table.
  bool close(u32 handle);

  Config config;  // the start-up configuration
  std::mutex wait_mu;
  std::mutex handles_mu;                           // guards handles and next_handle
  std::map<u32, std::shared_ptr<KObj>> handles;
  u32 next_handle = kFirstHandle;
  std::string cwd = "C:\\Games\\Qelt";             // Windows form, no trailing backslash
  u32 unhandled_filter = 0;                        // guest address of the unhandled-exception filter
  std::vector<std::unique_ptr<HostThread>> host_threads;  // threads made by the game; guarded by wait_mu
  std::mutex threads_mu;                           // guards threads
  std::vector<cpu::Thread*> threads;
  double start_time = 0;                           // seconds of game time at boot
  u32 main_tid = 0;
  std::map<u32, std::string> wait_desc;            // thread id -> what it waits for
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

// Zero-terminated ANSI and UTF-16 guest strings; empty for address 0.
std::string a2s(u32 addr);
std::u16string w2s(u32 addr);
std::string u16_to_utf8(const std::u16string& s);
std::u16string utf8_to_u16(const std::string& s);
// Writes s and its terminator when they fit cap (bytes or units) and returns the length written without the
// terminator; otherwise writes nothing and returns the size needed with it.
u32 put_cstr(u32 addr, u32 cap, const std::string& s);
u32 put_wstr(u32 addr, u32 cap, const std::u16string& s);

// Runs the before-exit hook (first exit with code 0 only), flushes stdout and stderr and ends the process at
// once, without exit handlers.
[[noreturn]] void terminate_process(int code);

}  // namespace qelt::host
