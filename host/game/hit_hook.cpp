#include "host/game/hit_hook.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "host/game/game_state.h"
#include "host/game/json_text.h"
#include "host/game/platform.h"
#include "host/game/race_feed.h"
#include "host/game/race_record.h"
#include "host/game/race_scan.h"
#include "host/game/state_ws.h"
#include "plat/thread_name.h"

namespace qelt::host {

namespace hit {

int damage(int kind) { return kind == 1 || kind == 3 ? 50 : 100; }

std::string_view powerup_name(int kind) {
  return unsigned(kind) < kNames.size() ? kNames[unsigned(kind)] : std::string_view("unknown");
}

bool is_hit(int kind) { return kind != 0 && kind != 6; }

std::string data_json(const Hit& h) {
  if (!is_hit(h.powerup)) return {};
  std::string out = R"({"victim":)";
  append_int(out, h.victim);
  if (h.attacker != kNoRacer) {
    out += R"(,"attacker":)";
    append_int(out, h.attacker);
  }
  out += R"(,"powerup":")";
  out += powerup_name(h.powerup);
  out += R"(","damage":)";
  append_int(out, h.shielded ? 0 : damage(h.powerup));
  out += R"(,"shielded":)";
  out += h.shielded ? "true" : "false";
  out += R"(,"wrecked":)";
  out += h.wrecked ? "true" : "false";
  out += R"(,"serial":)";
  append_int(out, h.serial);
  out += '}';
  return out;
}

std::string racer_powerup_json(int racer, int kind) {
  std::string out = R"({"racer":)";
  append_int(out, racer);
  out += R"(,"powerup":")";
  out += powerup_name(kind);
  out += '"';
  return out;
}

}  // namespace hit

namespace {

// The game's network-message send: (message id, sub-kind, a word not read, payload address).
constexpr platform::GameFn kSendMessage = platform::GameFn(0x535770);
constexpr u32 kPowerupMessage = 9;
constexpr u32 kUse = 0, kEffect = 4;

// A use's payload.
constexpr u32 kUseRacer = 8;  // byte
constexpr u32 kUseKind = 16;
constexpr u32 kUseSerial = 28;
// An effect's payload.
constexpr u32 kEffectAttacker = 8;  // byte
constexpr u32 kEffectVictim = 9;    // byte
constexpr u32 kEffectSelf = 10;     // byte: equals the victim when a user applies nitro or repair to itself
constexpr u32 kEffectKind = 12;
constexpr u32 kEffectSerial = 20;
constexpr u32 kEffectDecoy = 32;  // 4: a decoy hit
constexpr u32 kDecoyHit = 4;

constexpr size_t kStruckLimit = 4096;

// One event for the worker, with the envelope of the moment its message was seen.
struct Ev {
  std::string type;
  std::string data;
  state::Envelope env;
};

// g_hit_mu guards the queue and the (serial, victim) pairs already counted; never destroyed, as the worker
// runs to the end of the process.
std::mutex& g_hit_mu = *new std::mutex;
std::condition_variable& g_hit_cv = *new std::condition_variable;
std::deque<Ev>& g_queue = *new std::deque<Ev>;
std::set<std::pair<u32, int>>& g_struck = *new std::set<std::pair<u32, int>>;

void push(std::string type, std::string data, const state::Envelope& env) {
  {
    std::lock_guard lock(g_hit_mu);
    g_queue.push_back({std::move(type), std::move(data), env});
  }
  g_hit_cv.notify_one();
}

[[noreturn]] void worker() {
  plat::set_thread_name("hit-events");
  std::unique_lock lock(g_hit_mu);
  for (;;) {
    g_hit_cv.wait(lock, [] { return !g_queue.empty(); });
    const Ev ev = std::move(g_queue.front());
    g_queue.pop_front();
    lock.unlock();
    state::event(ev.type, ev.data, ev.env);
    lock.lock();
  }
}

// True the first time the pair is seen; the set is emptied once it holds more than kStruckLimit pairs.
bool first_strike(u32 serial, int victim) {
  std::lock_guard lock(g_hit_mu);
  if (g_struck.size() > kStruckLimit) g_struck.clear();
  return g_struck.emplace(serial, victim).second;
}

void note_use(int racer, int kind, u32 serial, const state::Envelope& env) {
  const std::string base = hit::racer_powerup_json(racer, kind);
  if (race::totals().use(racer, kind)) push("collect", base + R"(,"inferred":true})", env);
  std::string use = base + R"(,"serial":)";
  append_int(use, serial);
  push("use", use + '}', env);
}

void effect(const platform::GuestReader& guest, u32 payload, const state::Envelope& env) {
  hit::Hit h;
  h.attacker = guest.byte(payload + kEffectAttacker);
  h.victim = guest.byte(payload + kEffectVictim);
  h.powerup = int(guest.word(payload + kEffectKind));
  h.serial = guest.word(payload + kEffectSerial);
  if (guest.word(payload + kEffectDecoy) == kDecoyHit) {
    if (!first_strike(h.serial, h.victim)) return;
    race::totals().decoy_hit(h.attacker, h.victim);
    std::string data = R"({"victim":)";
    append_int(data, h.victim);
    data += R"(,"attacker":)";
    append_int(data, h.attacker);
    data += R"(,"powerup":")";
    data += hit::powerup_name(h.powerup);
    data += R"(","serial":)";
    append_int(data, h.serial);
    push("decoy_hit", data + '}', env);
    return;
  }
  if (!hit::is_hit(h.powerup)) {
    if (h.victim == guest.byte(payload + kEffectSelf)) note_use(h.attacker, h.powerup, h.serial, env);
    return;
  }
  if (!first_strike(h.serial, h.victim)) return;
  if (const u32 r = race_scan_racer(h.victim); r != 0) {
    h.shielded = i32(guest.word(r + kRacerShield)) > 0;
    h.wrecked = i32(guest.word(r + kRacerHealth)) < 1;
  }
  race::totals().hit(h);
  push("hit", hit::data_json(h), env);
}

// The hook: reads a powerup message while somebody listens, then always runs the game's send.
u32 on_send(platform::Call& call) {
  const platform::GuestReader guest;
  if (guest.word(call.esp + 4) == kPowerupMessage && (state_ws_clients() > 0 || race_record::on())) {
    const u32 sub_kind = guest.word(call.esp + 8);
    const u32 payload = guest.word(call.esp + 16);
    const state::Envelope env = state::envelope();
    if (sub_kind == kUse) {
      note_use(guest.byte(payload + kUseRacer), int(guest.word(payload + kUseKind)), guest.word(payload + kUseSerial),
               env);
    } else if (sub_kind == kEffect) {
      effect(guest, payload, env);
    }
  }
  return call.run_orig(call.orig);
}

}  // namespace

void init_hit_hook() {
  std::thread(worker).detach();
  platform::hook(kSendMessage, on_send, 0);
}

}  // namespace qelt::host
