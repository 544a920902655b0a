// Fake game objects for the race scanner in guest memory: racer blocks and award blocks on the guest heap
// (a scene switches its record of large blocks on), a lobby of player nodes, the racers' state table and the race
// settings at the game's fixed addresses. Everything is written as translated code writes it, so a thread
// may change a scene while the scanner reads it.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/game/platform.h"
#include "host/kernel32/k32_mem.h"
#include "recomp/guest_mem.h"

namespace race_scene {

// The game's fixed addresses and the layouts the scanner reads.
constexpr u32 kLobbyPtr = 0x11B4530;
constexpr u32 kRaceSettingsPtr = 0x111EDBC;
constexpr u32 kStateTable = 0x12260D4;
constexpr u32 kStateEntry = 212;
constexpr u32 kRacerVtable = 0xE72AC8;
constexpr u32 kAwardTag = 0xD0036;

namespace racer {
constexpr u32 kIndex = 0x314, kHealth = 0x3DC, kSlots = 0xEAC, kFilled = 0xEB4, kPosition = 0xEFC, kDist = 0xF08,
              kSpeed = 0xF18, kLap = 0xF44, kLapTime = 0xF48, kBestLap = 0xF4C;
}

constexpr u32 kRacerBlock = 0x1000;  // room for a racer object at offsets up to 0x40
constexpr u32 kAwardBlock = 3920;    // the smallest recorded size

// Guest memory beside the heap for the lobby, its nodes and the powerup slot arrays.
constexpr u32 kFixedArea = 0x600000;
constexpr u32 kLobby = kFixedArea;
constexpr u32 kNodes = kFixedArea + 0x1000;
constexpr u32 kNodeBytes = 0x200;
constexpr u32 kSlotArrays = kFixedArea + 0x80000;
constexpr u32 kSlotArrayBytes = 0x100;
constexpr u32 kRaceSettings = kFixedArea + 0xF0000;

// One Host with its process heap for the test process, and the fixed addresses reserved.
inline void ensure_game_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    qelt::host::g_host = new qelt::host::Host;
    qelt::host::init_k32_mem();
    qelt::host::g_host->valloc(kFixedArea, 0x100000, true, 0x10000);
    qelt::host::g_host->valloc(0x1100000, 0x200000, true, 0x10000);
  });
}

struct Node {
  int join_ref = 0;
  std::u16string name;
  int car = 0;
  std::vector<int> mods = {0, 0, 0};
};

class Scene {
 public:
  Scene() {
    ensure_game_memory();
    qelt::host::platform::track_large_objects();
    ctx_.mem = qelt::host::g_host->base;
  }
  ~Scene() {
    for (const u32 block : blocks_) qelt::host::hp_free_default(block);
    put(kLobbyPtr, 0);
    put(kRaceSettingsPtr, 0);
    for (u32 i = 0; i < 21; ++i) put(kStateTable + kStateEntry * i, 0);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void put(u32 addr, u32 v) { recomp::st32(&ctx_, addr, v); }
  void put_byte(u32 addr, u8 v) { recomp::st8(&ctx_, addr, v); }
  void put_float(u32 addr, float v) { recomp::stf32(&ctx_, addr, v); }

  // A tracked block of size bytes, freed with the scene.
  u32 block(u32 size) {
    const u32 a = qelt::host::hp_alloc_default(size);
    blocks_.push_back(a);
    return a;
  }
  void free_block(u32 a) {
    qelt::host::hp_free_default(a);
    std::erase(blocks_, a);
  }

  // A racer object at offset of a new block, placed first on lap 1, healthy, without powerups; its address.
  u32 racer(int index, u32 offset = 0) {
    const u32 r = block(kRacerBlock) + offset;
    put(r, kRacerVtable);
    put_byte(r + racer::kIndex, u8(index));
    put(r + racer::kHealth, 100);
    put_byte(r + racer::kPosition, 1);
    put_byte(r + racer::kLap, 1);
    return r;
  }
  // The powerup kinds in the racer's slot array (one per racer index), and the filled count.
  void powerups(u32 r, const std::vector<int>& kinds) {
    const u32 slots = kSlotArrays + kSlotArrayBytes * racer_index(r);
    for (u32 i = 0; i < kinds.size(); ++i) put(slots + 0x18 * i, u32(kinds[i]));
    put(r + racer::kSlots, slots);
    put(r + racer::kFilled, u32(kinds.size()));
  }
  u32 racer_index(u32 r) { return recomp::ld8(&ctx_, r + racer::kIndex); }

  // An award block of the player with join_ref; value i of the 48 is base + i, but laps_completed.
  u32 award(int join_ref, float laps_completed, float base = 0) {
    const u32 a = block(kAwardBlock);
    put(a + 0x14, kAwardTag);
    put_byte(a + 0x1B, u8(join_ref));
    for (u32 i = 0; i < 48; ++i) put_float(a + 0x30 + 4 * i, base + float(i));
    put_float(a + 0x4C, laps_completed);
    return a;
  }

  // The lobby with its player list.
  void lobby(const std::vector<Node>& nodes) {
    put(kLobbyPtr, kLobby);
    put(kLobby + 0x18, nodes.empty() ? 0 : kNodes);
    for (u32 i = 0; i < nodes.size(); ++i) {
      const u32 n = kNodes + kNodeBytes * i;
      const Node& node = nodes[i];
      put(n + 4, i + 1 < nodes.size() ? n + kNodeBytes : 0);
      for (u32 u = 0; u < 16; ++u)
        recomp::st16(&ctx_, n + 0x58 + 2 * u, u < node.name.size() ? u16(node.name[u]) : 0);
      put_byte(n + 0x11C, u8(node.join_ref));
      put(n + 0x138, u32(node.car));
      for (u32 m = 0; m < 3; ++m) put(n + 0x150 + 4 * m, u32(node.mods[m]));
    }
  }

  void state(int index, u32 st) { put(kStateTable + kStateEntry * u32(index), st); }
  void laps(int count) {
    put(kRaceSettingsPtr, kRaceSettings);
    put_byte(kRaceSettings + 0x74, u8(count));
  }

 private:
  recomp::Ctx ctx_;
  std::vector<u32> blocks_;
};

}  // namespace race_scene
