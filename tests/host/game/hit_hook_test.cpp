// The powerup-hit hook on the game's network-message send, called by a translated caller with payloads in
// guest memory; the events are collected from the store as the worker publishes them. The hook, its worker
// and the set of counted hits are process-wide: ctest runs each test in a process of its own, and the tests
// that depend on a fresh process come first.
#include "host/game/hit_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/game/game_state.h"
#include "host/game/race_feed.h"
#include "host/game/race_record.h"
#include "host/game/race_scan.h"
#include "recomp/guest_mem.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/game/hit_hook_guest.h"
#include "tests/host/game/race_scene.h"

namespace {

using namespace hit_hook_test;
namespace race = qelt::host::race;
namespace state = qelt::host::state;

// Every event line the store publishes, in order.
struct Events {
  // Guards lines, which the publishing thread fills while the test thread reads and erases.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;

  // Waits (at most 30 s) until a line contains text; the lines before it and the line itself.
  std::vector<std::string> until(const std::string& text) {
    std::unique_lock lock(mu);
    // Kept outside the predicate so that a wakeup searches just the lines added since the last
    // one; on success it is the index of the match.
    size_t at = 0;
    const bool seen = cv.wait_for(lock, std::chrono::seconds(30), [&] {
      for (; at < lines.size(); ++at)
        if (lines[at].find(text) != std::string::npos) return true;
      return false;
    });
    EXPECT_TRUE(seen) << "no event line with " << text;
    // On a timeout everything gathered so far is returned, so the caller's comparison shows what
    // did arrive.
    std::vector<std::string> out(lines.begin(), lines.begin() + long(seen ? at + 1 : lines.size()));
    // Returned lines are consumed, so the next call starts behind the match.
    lines.erase(lines.begin(), lines.begin() + long(out.size()));
    return out;
  }
};

Events& events() {
  // The object is never deleted because the subscriber holds a bare pointer to it for the rest of
  // the process. The static initializer makes one subscription however often events is called.
  static Events* e = [] {
    auto* ev = new Events;
    state::subscribe_events([ev](const std::string& line) {
      std::lock_guard lock(ev->mu);
      ev->lines.push_back(line);
      ev->cv.notify_all();
    });
    return ev;
  }();
  return *e;
}

// One message: its id, sub-kind and payload bytes and words.
struct Msg {
  // The defaults describe a use. Offsets in bytes and words count from kPayloads, and payload
  // bytes not named are zero.
  u32 id = 9;
  u32 sub_kind = 0;
  std::vector<std::pair<u32, u8>> bytes;
  std::vector<std::pair<u32, u32>> words;
};

// A use has its racer in byte 8, its kind in the word at 16 and its serial in the word at 28.
Msg use(int racer, int kind, u32 serial) { return {9, 0, {{8, u8(racer)}}, {{16, u32(kind)}, {28, serial}}}; }
// An effect has sub-kind 4 and other offsets than a use: the kind at 12 and the serial at 20. The
// word at 32 is 0 for a plain hit.
Msg effect(int attacker, int victim, int kind, u32 serial, int self = 0) {
  return {9, 4, {{8, u8(attacker)}, {9, u8(victim)}, {10, u8(self)}}, {{12, u32(kind)}, {20, serial}, {32, 0}}};
}
Msg decoy(int attacker, int victim, int kind, u32 serial) {
  Msg m = effect(attacker, victim, kind, serial);
  // This relies on effect listing the word at offset 32 last; a pair added behind it there would
  // be changed instead.
  m.words.back().second = 4;
  return m;
}

Msg with_id(Msg m, u32 id) {
  m.id = id;
  return m;
}
Msg with_sub_kind(Msg m, u32 sub_kind) {
  m.sub_kind = sub_kind;
  return m;
}

// The event line of name and data outside a race.
std::string line(const std::string& name, const std::string& data) {
  // There are no race fields in it, so it matches only while the envelope is empty, as the
  // constructor leaves it.
  return R"({"type":"event","event":")" + name + R"(","data":)" + data + "}";
}

class HitHookTest : public testing::Test {
 protected:
  HitHookTest() {
    race_scene::ensure_game_memory();
    static std::once_flag once;
    // A fixture object is made for each test, but the guest region and the hook are set up once
    // per process, also when several tests share one.
    std::call_once(once, [] {
      qelt::host::g_host->valloc(kData, 0x10000, true, 0x10000);
      qelt::host::init_hit_hook();
    });
    thread_ = std::make_unique<qelt::cpu::Thread>(*qelt::host::g_host, 0x10000);
    // Subscribes before the first message goes out, so no event is missed.
    events();
    state::set_race("", -1);
    race::totals().reset();
  }

  // Kept out of the constructor so that the first test can send while the recorder is still off.
  // The directory is static because recording goes on after this call.
  static void listen() {
    static TempDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
      testing::internal::CaptureStderr();
      qelt::host::race_record::start(dir / "races");
      testing::internal::GetCapturedStderr();
    });
  }

  // Sends the message through the translated caller: the game's send runs once and its result comes back.
  void send(const Msg& m) {
    recomp::Ctx* c = thread_->ctx;
    // Clears what the previous message left. The highest word written is at offset 32, well inside
    // the 64 bytes.
    for (u32 a = kPayloads; a < kPayloads + 64; a += 4) recomp::st32(c, a, 0);
    for (const auto& [off, v] : m.bytes) recomp::st8(c, kPayloads + off, v);
    for (const auto& [off, v] : m.words) recomp::st32(c, kPayloads + off, v);
    const u32 args[4] = {m.id, m.sub_kind, 0x12345678, kPayloads};
    for (u32 i = 0; i < 4; ++i) recomp::st32(c, kArgs + 4 * i, args[i]);
    const u32 ran = recomp::ld32(c, kSendRan);
    // Zeroed so that the result of an earlier send cannot pass for this one's.
    recomp::st32(c, kEaxAfter, 0);
    // A failed assertion here returns from send alone; the calling test goes on.
    ASSERT_EQ(thread_->call_n(kSendCaller, nullptr, 0).kind, 0);
    EXPECT_EQ(recomp::ld32(c, kSendRan), ran + 1);
    EXPECT_EQ(recomp::ld32(c, kEaxAfter), kSendResult);
  }

  // The events of the messages sent so far: a last use of racer 254 marks the end of the worker's queue.
  std::vector<std::string> published() {
    // Markers count up from 0xFFFF0001, far from the serials the tests use.
    static u32 serial = 0xFFFF0000;
    send(use(254, 7, ++serial));
    // Events come out in the order the messages were sent, so whatever precedes the marker belongs
    // to the test. Without listen the marker is not published and this runs into the 30 s limit.
    std::vector<std::string> out = events().until(R"("racer":254,"powerup":"shield","serial")");
    // The first marker also brings an inferred collect line for racer 254, so the filter goes by
    // racer and not by the last line.
    std::erase_if(out, [](const std::string& l) { return l.find(R"("racer":254,)") != std::string::npos; });
    return out;
  }

  std::unique_ptr<qelt::cpu::Thread> thread_;
};

TEST_F(HitHookTest, NobodyListeningLeavesTheMessagesUnread) {
  // Holds only in a process where listen has not run yet.
  ASSERT_FALSE(qelt::host::race_record::on());
  send(use(1, 2, 10));
  send(effect(1, 2, 1, 11));
  const std::string fresh = race::totals().json(1);
  // Racer 1 used and attacked, racer 2 was the victim. Had either message been counted, their
  // totals would differ.
  EXPECT_EQ(race::totals().json(2), fresh) << "nothing counted";
  listen();
  // The recorder is on by now, so this also shows that the earlier messages were not queued for
  // later.
  EXPECT_EQ(published(), std::vector<std::string>{});
}

TEST_F(HitHookTest, TheSetOfCountedHitsIsEmptiedOnceItHoldsMoreThan4096) {
  listen();
  constexpr u32 kFirst = 0x100000;
  // The victim stays the same, so the serials alone make 4096 different pairs. A pair left by an
  // earlier test would shift the count, hence the fresh process.
  for (u32 s = 0; s < 4096; ++s) send(effect(1, 9, 2, kFirst + s));
  EXPECT_EQ(published().size(), 4096u);
  send(effect(1, 9, 2, kFirst));         // 4096 pairs held: still a repeat
  send(effect(1, 9, 2, kFirst + 4096));  // the 4097th pair
  EXPECT_EQ(published().size(), 1u);
  // The size is checked before inserting: with 4097 pairs held the set is cleared, and a pair from
  // the loop counts as new. Its serial is 1048576 + 1 = 1048577.
  send(effect(1, 9, 2, kFirst + 1));  // more than 4096: emptied first, so it counts again
  const std::vector<std::string> again = published();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find(R"("serial":1048577})"), std::string::npos) << again[0];
}

// The lines must match exactly and in order, while the totals are searched for a piece of text.
struct Case {
  const char* what;
  std::function<void(race_scene::Scene&)> scene;  // may be null
  std::vector<Msg> msgs;
  std::vector<std::string> lines;
  std::vector<std::pair<int, std::string>> totals;  // racer, a text its totals json contains
};

const std::vector<Case>& cases() {
  // No two rows share a pair of serial and victim for their hits, because the set of counted hits
  // lives on from row to row and would drop the later one. Uses are not checked for repeats:
  // serial 42 sent twice counts twice.
  static const std::vector<Case> all = {
      {"another message id", nullptr, {with_id(use(1, 2, 20), 8)}, {}, {{1, R"("uses":{})"}}},
      {"another sub-kind", nullptr, {with_sub_kind(effect(1, 2, 1, 21), 3)}, {}, {}},
      {"the same serial and victim twice",
       nullptr,
       {effect(1, 2, 1, 30), effect(1, 2, 1, 30)},
       {line("hit", R"({"victim":2,"attacker":1,"powerup":"shock","damage":50,)"
                    R"("shielded":false,"wrecked":false,"serial":30})")},
       {{1, R"("hits_dealt":{"shock":1})"}, {2, R"("hits_taken":{"shock":1})"}}},
      {"one serial, two victims",
       nullptr,
       {effect(1, 2, 5, 31), effect(1, 3, 5, 31)},
       {line("hit", R"({"victim":2,"attacker":1,"powerup":"mine","damage":100,)"
                    R"("shielded":false,"wrecked":false,"serial":31})"),
        line("hit", R"({"victim":3,"attacker":1,"powerup":"mine","damage":100,)"
                    R"("shielded":false,"wrecked":false,"serial":31})")},
       {{1, R"("hits_dealt":{"mine":2})"}}},
      {"no attacker",
       nullptr,
       {effect(255, 4, 3, 32)},
       {line("hit", R"({"victim":4,"powerup":"bolt","damage":50,"shielded":false,"wrecked":false,"serial":32})")},
       {{4, R"("hits_taken":{"bolt":1})"}, {255, R"({"uses":{},"collections":{},"hits_dealt":{},)"}}},
      {"a decoy hit without an attacker, and a hit of its pair",
       nullptr,
       {decoy(255, 4, 2, 33), decoy(255, 4, 2, 33), effect(255, 4, 2, 33)},
       {line("decoy_hit", R"({"victim":4,"attacker":255,"powerup":"shunt","serial":33})")},
       {{4, R"("decoy_hits_taken":1})"}, {4, R"("hits_taken":{})"}}},
      {"a decoy hit",
       nullptr,
       {decoy(6, 4, 4, 34)},
       {line("decoy_hit", R"({"victim":4,"attacker":6,"powerup":"barge","serial":34})")},
       {{6, R"("decoy_hits_dealt":1,)"}}},
      {"a self hit",
       nullptr,
       {effect(3, 3, 1, 35)},
       {line("hit", R"({"victim":3,"attacker":3,"powerup":"shock","damage":50,)"
                    R"("shielded":false,"wrecked":false,"serial":35})")},
       {{3, R"("self_hits":1,)"}}},
      {"nitro applied to the user",
       nullptr,
       {effect(2, 5, 0, 36, 5)},
       {line("collect", R"({"racer":2,"powerup":"nitro","inferred":true})"),
        line("use", R"({"racer":2,"powerup":"nitro","serial":36})")},
       {{2, R"("uses":{"nitro":1})"}}},
      {"repair of another racer", nullptr, {effect(2, 5, 6, 37, 6)}, {}, {{2, R"("uses":{})"}}},
      {"repair applied to the user",
       nullptr,
       {effect(2, 5, 6, 38, 5)},
       {line("collect", R"({"racer":2,"powerup":"repair","inferred":true})"),
        line("use", R"({"racer":2,"powerup":"repair","serial":38})")},
       {}},
      {"a first use, then later ones",
       nullptr,
       {use(1, 5, 39), use(1, 5, 40), use(1, 1, 41)},
       {line("collect", R"({"racer":1,"powerup":"mine","inferred":true})"),
        line("use", R"({"racer":1,"powerup":"mine","serial":39})"),
        line("use", R"({"racer":1,"powerup":"mine","serial":40})"),
        line("collect", R"({"racer":1,"powerup":"shock","inferred":true})"),
        line("use", R"({"racer":1,"powerup":"shock","serial":41})")},
       {{1, R"("uses":{"shock":1,"mine":2})"}}},
      {"the same use twice",
       nullptr,
       {use(1, 3, 42), use(1, 3, 42)},
       {line("collect", R"({"racer":1,"powerup":"bolt","inferred":true})"),
        line("use", R"({"racer":1,"powerup":"bolt","serial":42})"),
        line("use", R"({"racer":1,"powerup":"bolt","serial":42})")},
       {{1, R"("uses":{"bolt":2})"}}},
      {"an unknown kind hits",
       nullptr,
       {effect(1, 2, 9, 43)},
       {line("hit", R"({"victim":2,"attacker":1,"powerup":"unknown","damage":100,)"
                    R"("shielded":false,"wrecked":false,"serial":43})")},
       {}},
      {"a shielded hit on a scanned racer",
       [](race_scene::Scene& s) {
         const u32 r = s.racer(6);
         s.put(r + 0xBC, 10);
         // Sampled after the write, so the scan takes in the 10 at 0xBC; the shock then reports
         // damage 0 instead of 50.
         qelt::host::race_sample(qelt::host::platform::live_large_objects());
       },
       {effect(1, 6, 1, 44)},
       {line("hit", R"({"victim":6,"attacker":1,"powerup":"shock","damage":0,)"
                    R"("shielded":true,"wrecked":false,"serial":44})")},
       {{6, R"("hits_shielded":{"shock":1})"}}},
      {"a wrecked hit on a scanned racer",
       [](race_scene::Scene& s) {
         const u32 r = s.racer(7);
         s.put(r + 0x3DC, 0);
         // With the word at 0x3DC zero when sampled, the hit is reported as wrecked and racer 1
         // gets a wreck dealt.
         qelt::host::race_sample(qelt::host::platform::live_large_objects());
       },
       {effect(1, 7, 2, 45)},
       {line("hit", R"({"victim":7,"attacker":1,"powerup":"shunt","damage":100,)"
                    R"("shielded":false,"wrecked":true,"serial":45})")},
       {{1, R"("wrecks_dealt":1,)"}}},
  };
  return all;
}

TEST_F(HitHookTest, MessagesBecomeEventsAndTotals) {
  listen();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // Without this the counts of earlier rows would show: the two mine hits would be listed beside
    // the shock hit of the row before.
    race::totals().reset();
    race_scene::Scene scene;
    if (c.scene) c.scene(scene);
    for (const Msg& m : c.msgs) send(m);
    // Waits until the worker is through with this row's messages, so the totals below are read
    // complete.
    EXPECT_EQ(published(), c.lines);
    for (const auto& [racer, text] : c.totals)
      EXPECT_NE(race::totals().json(racer).find(text), std::string::npos)
          << racer << ": " << race::totals().json(racer);
  }
}

TEST_F(HitHookTest, HitDataOfKindsThatDoNotHitIsEmpty) {
  // The fields are attacker, victim, kind, shielded, wrecked and serial. Kinds 0 and 6 give no
  // data, whatever the flags.
  EXPECT_EQ(qelt::host::hit::data_json({1, 2, 0, false, false, 5}), "");
  EXPECT_EQ(qelt::host::hit::data_json({1, 2, 6, true, true, 5}), "");
  // Attacker 255 is left out of the data, and the largest serial is printed unsigned.
  EXPECT_EQ(qelt::host::hit::data_json({255, 2, 7, true, true, 4294967295u}),
            R"({"victim":2,"powerup":"shield","damage":0,"shielded":true,"wrecked":true,"serial":4294967295})");
}

// The worker is held inside a subscriber of an earlier event while the test sends a hit and changes the
// envelope twice: the hit still carries the envelope of the moment it was sent.
TEST_F(HitHookTest, AnEventCarriesTheEnvelopeOfItsMessage) {
  listen();
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, open = false;
  };
  auto* gate = new Gate;  // subscribers are never removed
  state::subscribe_events([gate](const std::string& l) {
    // The first use of racer 250 gives a collect and a use line. The worker stops at the collect;
    // at the use line the gate is already open and the wait returns at once.
    if (l.find(R"("racer":250,)") == std::string::npos) return;
    std::unique_lock lock(gate->mu);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [gate] { return gate->open; });
  });
  state::set_race("race-a", 100);
  send(use(250, 3, 50));
  {
    std::unique_lock lock(gate->mu);
    // The envelope may change only once the worker is held, so that the hit below stays queued
    // behind it.
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [gate] { return gate->entered; }));
  }
  state::set_race("race-b", 200);
  send(effect(1, 2, 1, 51));
  // Set while the hit is still queued: an envelope read at publishing time would show race-c and
  // 300.
  state::set_race("race-c", 300);
  {
    std::lock_guard lock(gate->mu);
    // Changed under the mutex, so the worker cannot miss it between testing the flag and going to
    // sleep.
    gate->open = true;
  }
  gate->cv.notify_all();
  const std::vector<std::string> lines = events().until(R"("serial":51})");
  // The collect, the use and the hit; asserted because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(R"({"type":"event","race_id":"race-a","race_ms":100,"event":"collect")"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with(R"({"type":"event","race_id":"race-a","race_ms":100,"event":"use")")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(R"({"type":"event","race_id":"race-b","race_ms":200,"event":"hit")")) << lines[2];
  state::set_race("", -1);
}

}  // namespace
