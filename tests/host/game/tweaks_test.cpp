// Tweak overrides over a fake tweak registry, and the Lua host functions on fake game objects, called through
// the fake guest Lua.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/game/game_ui.h"
#include "host/game/tweaks.h"
#include "host/kernel32/k32_mem.h"
#include "host/settings.h"
#include "recomp/guest_mem.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/game/fake_lua.h"
#include "tests/host/game/game_ui_guest.h"

namespace {

using namespace game_ui_test;
namespace platform = qelt::host::platform;
using fake_lua::Value;

// Guest address of the fake Lua state. The helpers below use two of its words: +8 is the top of
// the stack, which moves by 16 per value, and +20 is where the next string text goes.
constexpr u32 kLuaState = 0x700000;
constexpr u32 kRegistryHead = 0x1136450;
// The list is a ring: an entry's next pointer is at +4, and the sentinel's +4 is 0x1136450, the
// head word itself. A head that points to the sentinel is an empty registry.
constexpr u32 kRegistrySentinel = 0x113644C;
constexpr u32 kEntries = 0x610000;  // the fake registry's entries and names
// The type byte at +21 of an entry, which decides how a pin is converted before it is written at
// +36.
constexpr u8 kFloat = 4, kBool = 2, kInt = 0;

Value nil() { return {}; }
// The fake Lua keeps a number as the raw bits of a double, so the value is copied bytewise and not
// converted.
Value number(double d) {
  Value v{fake_lua::kNumber, 0};
  std::memcpy(&v.bits, &d, sizeof d);
  return v;
}

// Sets up a host with the guest regions the functions under test touch, a guest thread, a fake Lua
// state and an empty tweak registry. The tweak tests and the game UI tests share it under two
// aliases.
class GameLuaTest : public testing::Test {
 protected:
  GameLuaTest() : host_(std::make_unique<qelt::host::Host>()) {
    // The settings live below HOME, so a test that pins a tweak writes into the temporary folder
    // and not into the user's own settings.
    setenv("HOME", home_.path.c_str(), 1);
    qelt::host::g_host = host_.get();
    qelt::host::init_k32_mem();
    // The regions hold the registry entries, the Lua state and the fixed addresses of the game.
    // The last one spans 0x1100000 to 0x12FFFFF, which takes in the registry head and the globals
    // set in the elimination test.
    host_->valloc(0x600000, 0x20000, true, 0x10000);
    host_->valloc(kLuaState, 0x10000, true, 0x10000);
    host_->valloc(0xE80000, 0x10000, true, 0x10000);
    host_->valloc(0x1100000, 0x200000, true, 0x10000);
    thread_ = std::make_unique<qelt::cpu::Thread>(*host_, 0x10000);
    fake_lua::init_state(ctx(), kLuaState);
    st(kRegistryHead, kRegistrySentinel);
    // The pins are a global that outlives the fixture, so those of an earlier test in the same
    // process are dropped, under the mutex that guards them.
    std::lock_guard lock(qelt::host::g_tmu);
    qelt::host::g_overrides.clear();
  }
  ~GameLuaTest() override {
    // The thread was built on the host, so it goes first, while g_host still points to a live one.
    thread_.reset();
    qelt::host::g_host = nullptr;
  }

  recomp::Ctx* ctx() { return thread_->ctx; }
  u32 ld(u32 a) { return recomp::ld32(ctx(), a); }
  void st(u32 a, u32 v) { recomp::st32(ctx(), a, v); }

  // Appends a registry entry at the list's head; its address.
  u32 add_tweak(const std::string& name, u8 type, u32 value_bits) {
    // An entry takes 128 bytes: the record in the first 64 and its name from +64, so a name may
    // have up to 63 characters. The mapped area from kEntries has room for 512 of them.
    const u32 entry = next_entry_;
    const u32 text = entry + 64;
    next_entry_ += 128;
    qelt::host::put_cstr(text, u32(name.size() + 1), name);
    // The new entry must take over the old head as its next before the head is moved to it, or the
    // rest of the list would be lost.
    st(entry + 4, ld(kRegistryHead));
    st(entry + 12, text);
    // Written as a single byte, since a word stored at +21 would also overwrite the three bytes
    // after it.
    platform::mem(entry + 21)[0] = type;
    st(entry + 36, value_bits);
    st(kRegistryHead, entry);
    return entry;
  }
  // The registry stores a float as its raw 32 bits, so add_tweak needs the bit pattern: 3.0f
  // becomes 0x40400000.
  static u32 float_bits(float f) {
    u32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
  float float_at(u32 entry) {
    const u32 b = ld(entry + 36);
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  }

  // Calls a Lua host function through the fake Lua's lua_pcall with the arguments; its results.
  std::vector<Value> lua(const std::string& name, int (*fn)(platform::LuaState), const std::vector<Value>& args) {
    // Starting the state afresh also restarts its string area. Arguments that hold strings made
    // earlier would be overwritten, so those calls go through lua_keep.
    fake_lua::init_state(ctx(), kLuaState);
    fake_lua::push(ctx(), kLuaState, {fake_lua::kFunction, platform::lua_function(name, fn)});
    for (const Value& a : args) fake_lua::push(ctx(), kLuaState, a);
    // The argument count leaves the function just below the arguments, -1 asks for all results,
    // and the final 0 means no error handler.
    const std::vector<u32> pcall = {kLuaState, u32(args.size()), u32(-1), 0};
    const qelt::cpu::Result r = thread_->call_n(platform::kLuaPcall, pcall.data(), pcall.size());
    EXPECT_EQ(r.kind, 0u);
    std::vector<Value> results;
    // lua_pcall has removed the function and its arguments, and the stack was empty before them,
    // so the results start at index 1.
    for (int i = 1; i <= fake_lua::top(ctx(), kLuaState); i++) results.push_back(fake_lua::at(ctx(), kLuaState, i));
    return results;
  }
  Value text(const std::string& s) {
    // A string value as the fake Lua keeps it: pushed, read and popped again.
    fake_lua::push_string(ctx(), kLuaState, s);
    const Value v = fake_lua::at(ctx(), kLuaState, -1);
    // Lowering the top by one slot of 16 bytes pops the value but leaves its text in the string
    // area, so the copy stays usable until the state is started afresh.
    st(kLuaState + 8, ld(kLuaState + 8) - 16);
    return v;
  }
  // Without more arguments this reads the tweak, with a number or boolean it pins it, and with nil
  // it releases the pin. A known name gives two results: the value and whether it is pinned.
  std::vector<Value> tweak(const std::string& name, std::vector<Value> more = {}) {
    // The name's string lives in the state's string area, which lua() starts afresh: make it after that.
    fake_lua::init_state(ctx(), kLuaState);
    std::vector<Value> args = {text(name)};
    args.insert(args.end(), more.begin(), more.end());
    return lua_keep("Host.tweak", qelt::host::host_tweak, args);
  }
  std::vector<Value> lua_keep(const std::string& name, int (*fn)(platform::LuaState), const std::vector<Value>& args) {
    // The end of the string area is saved and put back around init_state. Strings that the host
    // function pushes then land after the argument texts and not on top of them.
    const u32 strings = ld(kLuaState + 20);
    fake_lua::init_state(ctx(), kLuaState);
    st(kLuaState + 20, strings);  // keep the argument texts made above
    fake_lua::push(ctx(), kLuaState, {fake_lua::kFunction, platform::lua_function(name, fn)});
    for (const Value& a : args) fake_lua::push(ctx(), kLuaState, a);
    const std::vector<u32> pcall = {kLuaState, u32(args.size()), u32(-1), 0};
    const qelt::cpu::Result r = thread_->call_n(platform::kLuaPcall, pcall.data(), pcall.size());
    EXPECT_EQ(r.kind, 0u);
    std::vector<Value> results;
    for (int i = 1; i <= fake_lua::top(ctx(), kLuaState); i++) results.push_back(fake_lua::at(ctx(), kLuaState, i));
    return results;
  }
  static double as_number(const Value& v) { return fake_lua::as_double(v); }

  TempDir home_;
  std::unique_ptr<qelt::host::Host> host_;
  // Declared after host_ and so destroyed before it, as the thread refers to the host.
  std::unique_ptr<qelt::cpu::Thread> thread_;
  u32 next_entry_ = kEntries;
};

using TweaksTest = GameLuaTest;

TEST_F(TweaksTest, PinsAreWrittenByTheEntrysType) {
  const u32 f = add_tweak("speed", kFloat, float_bits(3.0f));
  const u32 i = add_tweak("laps", kInt, 3);
  const u32 b = add_tweak("fog", kBool, 0);
  auto r = tweak("speed", {number(1.5)});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(as_number(r[0]), 1.5);
  EXPECT_EQ(r[1].tag, fake_lua::kBoolean);
  EXPECT_EQ(r[1].bits, 1u);
  EXPECT_EQ(float_at(f), 1.5f);

  // Whole numbers are cut towards zero, so 1.9 gives 1 and -1.9 gives -1. Values past the 32-bit
  // range stop at its ends, and a NaN, which has no integer value, gives 0.
  const std::pair<double, i32> ints[] = {{1.9, 1},
                                         {-1.9, -1},
                                         {1e10, std::numeric_limits<i32>::max()},
                                         {-1e10, std::numeric_limits<i32>::min()},
                                         {std::nan(""), 0}};
  for (auto [value, written] : ints) {
    tweak("laps", {number(value)});
    EXPECT_EQ(i32(ld(i + 36)), written) << value;
  }
  // 0.25 would be 0 if it were cut to a whole number first; a bool entry takes anything but zero
  // as true. Its value is a single byte.
  tweak("fog", {number(0.25)});
  EXPECT_EQ(platform::mem(b + 36)[0], 1);
  tweak("fog", {Value{fake_lua::kBoolean, 0}});
  EXPECT_EQ(platform::mem(b + 36)[0], 0);
}

TEST_F(TweaksTest, ReadingReleasingAndUnknownNames) {
  const u32 e = add_tweak("grip", kInt, 7);
  auto r = tweak("grip");
  EXPECT_EQ(as_number(r[0]), 7.0);
  EXPECT_EQ(r[1].bits, 0u);  // no pin
  // A plain read must not leave a pin behind.
  EXPECT_TRUE(qelt::host::g_overrides.empty());

  tweak("grip", {number(2)});
  // The second pin finds the first one's 2 in the entry. Releasing must still bring back 7, so the
  // saved value may not be taken again here.
  tweak("grip", {number(3)});
  EXPECT_EQ(ld(e + 36), 3u);
  r = tweak("grip", {nil()});
  EXPECT_EQ(ld(e + 36), 7u);  // the value saved before the first pin
  EXPECT_EQ(as_number(r[0]), 7.0);
  EXPECT_EQ(r[1].bits, 0u);
  // Releasing the last pin also empties its section in the settings, or it would come back with
  // the next load.
  EXPECT_TRUE(qelt::host::settings::section("Tweaks").empty());

  r = tweak("nothing", {number(1)});
  // An unknown name yields a single nil and not the pair, and no pin is kept for it.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tag, fake_lua::kNil);
  EXPECT_TRUE(qelt::host::g_overrides.empty());
}

TEST_F(TweaksTest, EveryEntryOfANameIsWritten) {
  const u32 a = add_tweak("drag", kInt, 1);
  add_tweak("other", kInt, 9);
  const u32 b = add_tweak("drag", kInt, 2);
  // Entries are added at the head, so the later one comes first. The unrelated entry between the
  // two shows that the search goes on after the first match.
  EXPECT_EQ(qelt::host::find_tweaks("drag"), (std::vector<u32>{b, a}));
  tweak("drag", {number(5)});
  EXPECT_EQ(ld(a + 36), 5u);
  EXPECT_EQ(ld(b + 36), 5u);
}

TEST_F(TweaksTest, PinsFromTheSettingsApplyOnceTheGameRegistersTheName) {
  // Three kinds of setting text: a number, an empty one that makes no pin at all, and a word
  // without digits that makes a pin of 0.
  qelt::host::settings::set_section("Tweaks", {{"late", "4.5"}, {"blank", ""}, {"word", "abc"}});
  qelt::host::load_tweak_overrides();
  EXPECT_EQ(qelt::host::g_overrides.count("blank"), 0u);
  ASSERT_EQ(qelt::host::g_overrides.count("word"), 1u);
  EXPECT_EQ(qelt::host::g_overrides["word"].value, 0.0);

  qelt::host::apply_tweak_overrides();  // the game has neither name yet
  const u32 late = add_tweak("late", kFloat, float_bits(1.0f));
  const u32 word = add_tweak("word", kInt, 8);
  // The earlier call found neither name and must have kept both pins waiting, so this one can
  // write them.
  qelt::host::apply_tweak_overrides();
  EXPECT_EQ(float_at(late), 4.5f);
  EXPECT_EQ(ld(word + 36), 0u);
  // The saved value is what the game had registered, read when the pin was first written, and not
  // something from the settings.
  EXPECT_EQ(qelt::host::g_overrides["late"].saved, 1.0);
}

TEST_F(TweaksTest, TheSectionIsWrittenWith15DigitsAndReadBack) {
  add_tweak("a", kFloat, 0);
  add_tweak("b", kInt, 0);
  tweak("a", {number(0.1)});
  // The entry is an int and holds 0, but the pin and the settings keep the number as it was given.
  tweak("b", {number(1.0 / 3.0)});
  const auto written = qelt::host::settings::parse(read_file(qelt::host::settings::path()));
  ASSERT_EQ(written.count("Tweaks"), 1u);
  // With 17 digits 0.1 would be written as 0.10000000000000001. With 15 it stays short, at the
  // price that one third reads back as 0.333333333333333.
  EXPECT_EQ(written.at("Tweaks").at("a"), "0.1");
  EXPECT_EQ(written.at("Tweaks").at("b"), "0.333333333333333");
  qelt::host::g_overrides.clear();
  qelt::host::load_tweak_overrides();
  EXPECT_EQ(qelt::host::g_overrides["a"].value, 0.1);
  EXPECT_EQ(qelt::host::g_overrides["b"].value, 0.333333333333333);
}

using GameUiTest = GameLuaTest;

TEST_F(GameUiTest, TitleSetsASpinnersTextOnly) {
  // The element table holds pairs of words: an id and the address of its object.
  st(kElements, 11), st(kElements + 4, kSpinner);
  st(kElements + 8, 12), st(kElements + 12, kTextbox);
  // The first word of the object is what makes it a spinner to the host; the textbox has another
  // one there and is refused below.
  st(kSpinner, 0xEEB1F8);
  st(kTextbox, kTextboxVtbl);
  // Set to 1 beforehand, so that the 0x7FFF expected later is known to have been written by the
  // call.
  st(kSpinner + 0x248, 1);
  fake_lua::init_state(ctx(), kLuaState);
  lua_keep("Host.title", qelt::host::host_title, {number(11), text("Laps")});
  EXPECT_EQ(ld(kFindEcx), 0x1160B58u);
  EXPECT_EQ(qelt::host::a2s(ld(kSpinner + 0x23C)), "Laps");
  EXPECT_EQ(ld(kSpinner + 0x240), 0u);
  EXPECT_EQ(ld(kSpinner + 0x244), 0u);
  EXPECT_EQ(ld(kSpinner + 0x248), 0x7FFFu);

  fake_lua::init_state(ctx(), kLuaState);
  const Value t = text("Nope");
  testing::internal::CaptureStderr();
  lua_keep("Host.title", qelt::host::host_title, {number(12), t});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lua] Host.title: 12 is not a UIVariableSpinner\n");
  EXPECT_EQ(ld(kTextbox + 0x23C), 0u);
}

TEST_F(GameUiTest, TextGivesTheTextBoxUtf16AndFreesTheCopy) {
  st(kElements, 12), st(kElements + 4, kTextbox);
  st(kElements + 8, 13), st(kElements + 12, kOtherBox);
  // The two boxes differ in the function at +12 of their tables. The one with kKind36 passes as a
  // textbox and the one with kKind7 is refused.
  st(kTextbox, kTextboxVtbl), st(kTextboxVtbl + 12, kKind36);
  st(kOtherBox, kOtherVtbl), st(kOtherVtbl + 12, kKind7);
  fake_lua::init_state(ctx(), kLuaState);
  // F0 9F 98 80 is U+1F600, above the 16-bit range, so it takes the surrogate pair D83D DE00.
  // Three units and a terminating zero are expected.
  lua_keep("Host.text", qelt::host::host_text, {number(12), text("a\xF0\x9F\x98\x80")});
  EXPECT_EQ(recomp::ld16(ctx(), kReceived), u'a');
  EXPECT_EQ(recomp::ld16(ctx(), kReceived + 2), 0xD83D);
  EXPECT_EQ(recomp::ld16(ctx(), kReceived + 4), 0xDE00);
  EXPECT_EQ(recomp::ld16(ctx(), kReceived + 6), 0);
  // The host's copy is freed by the time the call returns, so the units above are read from
  // kReceived and not from this address.
  EXPECT_FALSE(qelt::host::hp_is_live(ld(kReceivedAt)));

  const std::pair<u32, const char*> refused[] = {{99, "[lua] Host.text: no element 99\n"},
                                                 {13, "[lua] Host.text: 13 is not a textbox\n"}};
  for (auto [id, line] : refused) {
    // Cleared so that the address left by the accepted call is not mistaken for a call made in a
    // refused case.
    st(kReceivedAt, 0);
    fake_lua::init_state(ctx(), kLuaState);
    const Value t = text("x");
    testing::internal::CaptureStderr();
    lua_keep("Host.text", qelt::host::host_text, {number(id), t});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(ld(kReceivedAt), 0u);
  }
}

TEST_F(GameUiTest, StringReplacesOnlyInPlaceAndOnlyWhenItFits) {
  qelt::host::put_wstr(kStringText, 8, u"Hello");
  struct Row {
    const char* key;
    const char* text;
    bool replaced;
    std::u16string after;
  };
  // The rows share one string, so their order matters: the one that succeeds is last, because it
  // shortens the text. "Longer!" has seven characters against the five of "Hello" and is refused.
  const Row rows[] = {
      {"known", "Longer!", false, u"Hello"},
      {"nokey", "Hi", false, u"Hello"},
      {"empty", "Hi", false, u"Hello"},
      {"known", "Hi", true, u"Hi"},
  };
  for (const Row& row : rows) {
    fake_lua::init_state(ctx(), kLuaState);
    const Value k = text(row.key), t = text(row.text);
    const auto r = lua_keep("Host.string", qelt::host::host_string, {k, t});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].bits != 0, row.replaced) << row.key << " " << row.text;
    EXPECT_EQ(qelt::host::w2s(kStringText), row.after) << row.key << " " << row.text;
  }
}

TEST_F(GameUiTest, EliminateTakesOnlyRacerIndexesAndCallsTheGameInOrder) {
  st(0x1223688, kG), st(0x11AA04C, kM);
  st(kM + 0xC90, kMObj), st(kMObj + 0x24, 2);
  st(kG + 8, kRace), st(kRace, kRaceVtbl), st(kRaceVtbl + 0x8C, kRaceEliminate);
  st(kRace + 0xEC, kP);
  // This word is expected again as the argument of the third call.
  st(0x1225920, 0xABCD);
  // The state words of the racers lie 212 bytes apart. Racer 6 has his at 0x12260D4 + 1272 =
  // 0x12265CC.
  const auto state = [&](u32 racer) { return 0x12260D4 + 212 * racer; };

  for (double index : {20.0, -1.0}) {
    const auto r = lua("Host.eliminate", qelt::host::host_eliminate, {number(index)});
    EXPECT_EQ(r.at(0).bits, 0u) << index;
  }
  EXPECT_EQ(ld(kCalls), 0u);

  // In state 2 the request is refused. In state 5, the one that an elimination leads to, it counts
  // as done already and returns true. Neither case calls the game.
  st(state(3), 2);
  EXPECT_EQ(lua("Host.eliminate", qelt::host::host_eliminate, {number(3)}).at(0).bits, 0u);
  st(state(4), 5);
  EXPECT_EQ(lua("Host.eliminate", qelt::host::host_eliminate, {number(4)}).at(0).bits, 1u);
  EXPECT_EQ(ld(kCalls), 0u);

  st(state(6), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(lua("Host.eliminate", qelt::host::host_eliminate, {number(6)}).at(0).bits, 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[spectate] eliminated racer 6, state 5\n");
  // The count comes first, then one record of 16 bytes per call. It is asserted before the records
  // are read, since fewer calls would leave some of them unwritten.
  ASSERT_EQ(ld(kCalls), 3u);
  const u32 expected[3][4] = {{1, kRace, 6, 5}, {2, kP, 6, 0}, {3, kRacerObj, 0xABCD, 0}};
  for (u32 i = 0; i < 3; i++)
    for (u32 w = 0; w < 4; w++) EXPECT_EQ(ld(kCalls + 4 + 16 * i + 4 * w), expected[i][w]) << i << " " << w;
}

}  // namespace
