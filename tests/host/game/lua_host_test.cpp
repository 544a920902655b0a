// The Lua hub in a temporary patch folder, through the fake guest Lua: chunks loaded as the game loads them,
// the Host functions called as Lua calls them, and what the hub starts.
#include "host/game/lua_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/game/feed_command.h"
#include "host/game/game_state.h"
#include "host/game/state_ws.h"
#include "host/kernel32/k32_mem.h"
#include "host/net/launch_state.h"
#include "host/settings.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/game/fake_lua.h"
#include "tests/host/game/python_peer.h"

namespace {

namespace fs = std::filesystem;
namespace platform = qelt::host::platform;
using fake_lua::Value;
using namespace qelt::host;

constexpr u32 kLuaState = 0x700000;
constexpr u32 kChunkText = 0x720000;  // the game's chunk text and name, as the game holds them
// Halfway into the 0x10000 bytes mapped at kChunkText, so a chunk text can take 0x8000 bytes
// before it runs into the name.
constexpr u32 kChunkName = 0x728000;
// The tests look these two addresses up in recomp::hooks() to see what the hub turned on: the
// sign-in hook here, the hit hook at kSend.
constexpr u32 kSignIn = 0xCE9910;
constexpr u32 kSend = 0x535770;

// A Value carries a double as its raw 64 bits, so the bits are copied; a plain conversion would
// turn 3.7 into the integer 3.
Value number(double d) {
  Value v{fake_lua::kNumber, 0};
  std::memcpy(&v.bits, &d, sizeof d);
  return v;
}
Value boolean(bool b) { return {fake_lua::kBoolean, u64(b)}; }

// python3 peer.py MODE PORT [TOKEN]: prints every message it gets, compactly, one a line.
//   next:     the snapshot and the next message
//   commands: a wrong token (snapshot, bad_token), then the token, a command and its answer
constexpr const char* kPeer = R"(import asyncio, json, sys, websockets
mode, port = sys.argv[1], int(sys.argv[2])

async def show(ws):
    print(json.dumps(json.loads(await asyncio.wait_for(ws.recv(), 20)), separators=(",", ":")), flush=True)

async def main():
    uri = "ws://127.0.0.1:%d/" % port
    if mode == "next":
        async with websockets.connect(uri) as ws:
            await show(ws)
            await show(ws)
    else:
        async with websockets.connect(uri + "?token=wrong") as ws:
            await show(ws)
            await show(ws)
        async with websockets.connect(uri + "?token=" + sys.argv[3]) as ws:
            await show(ws)
            await ws.send('{"type":"command","set":{"a":1}}')
            await show(ws)

asyncio.run(main())
)";

// A peer running kPeer.
class Peer : public PythonPeer {
 public:
  explicit Peer(const std::vector<std::string>& args) : PythonPeer(kPeer, args) {}
};

// A Host with a guest thread and the fake guest Lua, the patch folder, the save folder and HOME in temporary
// folders. The Host and its thread are never destroyed: threads the hub starts run to the end of the process.
class LuaHubTest : public testing::Test {
 protected:
  LuaHubTest() : host_(new Host) {
    // HOME and the feed's port are settled before a test or a derived fixture starts the hub, so
    // neither the user's own folders nor a port set in the shell reaches it.
    setenv("HOME", home_.path.c_str(), 1);
    unsetenv("QELT_STATE_WS");
    g_host = host_;
    init_k32_mem();
    host_->valloc(kLuaState, 0x10000, true, 0x10000);
    host_->valloc(kChunkText, 0x10000, true, 0x10000);
    thread_ = new qelt::cpu::Thread(*host_, 0x10000);
    fake_lua::init_state(ctx(), kLuaState);
    host_->config.patch_dir = patches_.path;
    host_->config.save_dir = saves_.path;
  }

  recomp::Ctx* ctx() { return thread_->ctx; }
  qelt::cpu::Result run(u32 eip, const std::vector<u32>& args) {
    return thread_->call_n(eip, args.data(), args.size());
  }

  // LuaPatchTest starts the hub before its tests write their files, so these tests also rely on a
  // patch being looked up when the chunk is loaded, not when the hub starts.
  void patch(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(patches_ / name).parent_path());
    write_file(patches_ / name, text);
  }

  // The game's luaL_loadbuffer of text under the chunk name (none: a null name); its result.
  u32 load(const std::string& text, const char* name) {
    // The text is copied without a terminator because its length is passed as an argument; the
    // name goes in as a C string, with its zero byte.
    std::memcpy(platform::mem(kChunkText), text.data(), text.size());
    if (name) std::memcpy(platform::mem(kChunkName), name, std::strlen(name) + 1);
    const qelt::cpu::Result r =
        run(platform::kLuaLLoadbuffer, {kLuaState, kChunkText, u32(text.size()), name ? kChunkName : 0});
    EXPECT_EQ(r.kind, 0u);
    return r.value;
  }

  // lua_pcall of the value on top of the stack with the arguments; its status and every value it leaves.
  std::pair<u32, std::vector<Value>> pcall(const std::vector<Value>& args) {
    // How many values lie under the function. lua_pcall replaces the function and its arguments
    // with the results, so these start at below + 1: with only a chunk on the stack, below is 0
    // and the results run from 1 to the top.
    const int below = fake_lua::top(ctx(), kLuaState) - 1;
    for (const Value& a : args) fake_lua::push(ctx(), kLuaState, a);
    // The -1 is Lua's "all results" count, and the 0 means no error handler, so a failure leaves
    // its message as the one value.
    const qelt::cpu::Result r = run(platform::kLuaPcall, {kLuaState, u32(args.size()), u32(-1), 0});
    EXPECT_EQ(r.kind, 0u);
    std::vector<Value> out;
    for (int i = below + 1; i <= fake_lua::top(ctx(), kLuaState); i++) out.push_back(fake_lua::at(ctx(), kLuaState, i));
    return {r.value, out};
  }

  // A Lua call of Host.<name> with the arguments; its results.
  std::vector<Value> call(const std::string& name, const std::vector<Value>& args) {
    // The function is pushed straight from its import stub, so a test can call it without loading
    // a chunk first. HostHoldsTheFunctionsAndThePlatform checks that the Host table holds these
    // same addresses.
    fake_lua::push(ctx(), kLuaState, {fake_lua::kFunction, host_->import_stub("durezave", "Host." + name)});
    auto [status, results] = pcall(args);
    EXPECT_EQ(status, 0u) << name;
    // The next call starts on an empty stack. Callers read string results after this reset, so
    // they must do so before they push new strings.
    fake_lua::init_state(ctx(), kLuaState);
    return results;
  }
  // A string argument, in the Lua state's string area (kept until the next call).
  Value text(const std::string& s) {
    fake_lua::push_string(ctx(), kLuaState, s);
    const Value v = fake_lua::at(ctx(), kLuaState, -1);
    // The word at offset 8 of the state is the stack top, and a value takes 16 bytes: lowering it
    // by 16 pops the string again but leaves its bytes in place, so the Value can be passed as an
    // argument later.
    recomp::st32(ctx(), kLuaState + 8, recomp::ld32(ctx(), kLuaState + 8) - 16);
    return v;
  }
  std::string text_of(Value v) { return fake_lua::text(ctx(), v); }
  // Numbers come out with the six decimals of std::to_string, so 9 is expected as "9.000000" in
  // the tests.
  std::vector<std::string> texts(const std::vector<Value>& values) {
    std::vector<std::string> out;
    for (const Value& v : values)
      out.push_back(v.tag == fake_lua::kString    ? text_of(v)
                    : v.tag == fake_lua::kNumber  ? std::to_string(fake_lua::as_double(v))
                    : v.tag == fake_lua::kBoolean ? (v.bits ? "true" : "false")
                    : v.tag == fake_lua::kNil     ? "nil"
                                                  : "?");
    return out;
  }

  TempDir home_, patches_, saves_;
  Host* host_;
  qelt::cpu::Thread* thread_;
};

// The hub in a patch folder, with nothing else turned on.
class LuaPatchTest : public LuaHubTest {
 protected:
  // The base constructor has run by now, so the hub finds the temporary patch folder and no feed
  // port.
  LuaPatchTest() { init_lua_patch_and_feed(); }
};

TEST_F(LuaPatchTest, AScriptIsReplacedAndFollowedByItsPostFile) {
  patch("scripts/menu/lobby.lua", "trace replacement\nreturn ... 9");
  patch("scripts/menu/lobby.post.lua", "trace post");
  testing::internal::CaptureStderr();
  ASSERT_EQ(load("trace game", "@scripts\\menu\\lobby.lua"), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[lua] patched scripts/menu/lobby.lua (replace)\n[lua] patched scripts/menu/lobby.post.lua (post)\n");
  const std::vector<fake_lua::Load>& loads = fake_lua::loads();
  ASSERT_EQ(loads.size(), 3u);
  // The replacement is compiled under the game's own chunk name, while the post file gets its path
  // in the patch folder, with forward slashes.
  EXPECT_EQ(loads[0].name, "@scripts\\menu\\lobby.lua");
  EXPECT_EQ(loads[0].text, "trace replacement\nreturn ... 9");
  EXPECT_EQ(loads[1].name, "=patch-join");
  EXPECT_EQ(loads[2].name, "@scripts/menu/lobby.post.lua");
  EXPECT_EQ(loads[2].text, "trace post");
  // The game expects one function from a load, so the join must leave a single value for the two
  // chunks.
  ASSERT_EQ(fake_lua::top(ctx(), kLuaState), 1);

  const auto [status, results] = pcall({number(1), text("a")});
  EXPECT_EQ(status, 0u);
  // "return ... 9" gives back its arguments and then 9, which shows that the joined function
  // passes the arguments in and the results out. The post chunk gets no arguments, as the trace
  // below shows.
  EXPECT_EQ(texts(results), (std::vector<std::string>{"1.000000", "a", "9.000000"}));
  EXPECT_EQ(fake_lua::trace(), (std::vector<std::string>{"replacement(1,a)", "post()"}));
}

TEST_F(LuaPatchTest, HostHoldsTheFunctionsAndThePlatform) {
  patch("t.lua", "return");
  ASSERT_EQ(load("return", "@t.lua"), 0u);
  const Value host = fake_lua::globals().at("Host");
  ASSERT_EQ(host.tag, fake_lua::kTable);
  const std::map<std::string, Value>& table = fake_lua::table(u32(host.bits));
  // The loop checks the functions by name and the last line the platform; the fixed size makes a
  // new entry in Host show up here too.
  EXPECT_EQ(table.size(), 19u);
  for (int i = 0; i < kHostFunctions; i++) {
    const std::string name(kNames[i]);
    ASSERT_EQ(table.count(name), 1u) << name;
    EXPECT_EQ(table.at(name).tag, fake_lua::kFunction) << name;
    EXPECT_EQ(u32(table.at(name).bits), host_->import_stub("durezave", "Host." + name)) << name;
  }
  EXPECT_EQ(text_of(table.at("platform")), "macos");
}

// Which chunk names are patched: every name gets a file that the name would be patched from.
TEST_F(LuaPatchTest, ChunkNames) {
  std::string dirs;
  // This makes 250 bytes. With the "@" and "x.lua" the name has 1 + 250 + 5 = 256 bytes, which is
  // still patched; "xy.lua" makes it 257, which is not.
  for (int i = 0; i < 125; i++) dirs += "a/";
  struct Case {
    std::string name;
    std::string file;
    bool patched;
  };
  // The patched names start with "=" or "@"; a drive or a leading ".\/" is dropped, backslashes
  // become slashes, and ".lua" is added where it is missing. Two dots in a row are refused even
  // inside a file name, as is a line feed, another first character or an empty name.
  const Case cases[] = {
      {"=C:\\x\\y", "x/y.lua", true},
      {"@.\\/scripts/s.lua", "scripts/s.lua", true},
      {"@" + dirs + "x.lua", dirs + "x.lua", true},     // 256 bytes
      {"@" + dirs + "xy.lua", dirs + "xy.lua", false},  // 257 bytes
      {"@a/../b.lua", "b.lua", false},
      {"@b..lua", "b..lua", false},
      {"@line\nfeed.lua", "line\nfeed.lua", false},
      {"scripts/s.lua", "cripts/s.lua", false},
      {"#scripts/s.lua", "scripts/s.lua", false},
      {"@", ".lua", false},
  };
  // The path a/../b.lua only resolves when the folder a exists. Without it the case would pass
  // even if the hub let ".." through.
  fs::create_directories(patches_ / "a");
  for (const Case& c : cases) {
    fake_lua::init_state(ctx(), kLuaState);
    patch(c.file, "return replaced");
    ASSERT_EQ(load("return game", c.name.c_str()), 0u) << c.name;
    EXPECT_EQ(fake_lua::loads().back().text, c.patched ? "return replaced" : "return game") << c.name;
    fs::remove(patches_ / c.file);
  }
  fake_lua::init_state(ctx(), kLuaState);
  patch("x.lua", "return replaced");
  // A null name gives nothing to look a patch up by, so the game's text is loaded as it is.
  ASSERT_EQ(load("return game", nullptr), 0u);
  EXPECT_EQ(fake_lua::loads().back().text, "return game");
}

TEST_F(LuaPatchTest, APostFileRunsAfterTheGamesChunkEvenWhenItRaises) {
  // The trace line comes before the raise, so the trace can show that the post file ran. Its error
  // becomes a log line, while the caller still gets status 0 and the game's results.
  patch("g.post.lua", "trace post\nraise boom");
  testing::internal::CaptureStderr();
  ASSERT_EQ(load("trace game\nreturn ...", "@g.lua"), 0u);
  EXPECT_EQ(fake_lua::loads().front().text, "trace game\nreturn ...");  // pulled through the reader
  const auto [status, results] = pcall({number(7), text("x")});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lua] patched g.post.lua (post)\n[lua] boom\n");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(texts(results), (std::vector<std::string>{"7.000000", "x"}));
  EXPECT_EQ(fake_lua::trace(), (std::vector<std::string>{"game(7,x)", "post()"}));
}

TEST_F(LuaPatchTest, AGameChunkThatFailsToCompileComesBackUnchanged) {
  patch("g.post.lua", "trace post");
  testing::internal::CaptureStderr();
  // 3 is Lua's syntax error status. The game sees the same status and message as without a patch,
  // and the single load shows that neither the join chunk nor the post file was compiled.
  EXPECT_EQ(load("oops", "@g.lua"), 3u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fake_lua::loads().size(), 1u);
  ASSERT_EQ(fake_lua::top(ctx(), kLuaState), 1);
  EXPECT_EQ(text_of(fake_lua::at(ctx(), kLuaState, 1)), "@g.lua:1: unexpected 'oops'");
}

TEST_F(LuaPatchTest, AFailingPostFileOrJoinLeavesTheGamesChunkAlone) {
  patch("g.post.lua", "trace post\nbad line");
  struct Case {
    fake_lua::Join join;
    const char* line;
  };
  // The post file is broken in both cases, yet the second logs only the join's failure: the join
  // chunk is compiled first, and the post file is not tried after it fails.
  const Case cases[] = {
      {fake_lua::Join::works, "[lua] g.post.lua: @g.post.lua:2: unexpected 'bad'\n"},
      {fake_lua::Join::refused, "[lua] join chunk failed: =patch-join:1: unexpected 'local'\n"},
  };
  for (const Case& c : cases) {
    fake_lua::init_state(ctx(), kLuaState);
    fake_lua::set_join(c.join);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load("trace game\nreturn 5", "@g.lua"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    // Whatever the failed attempt pushed, such as an error message, has to be gone, or the game
    // would call the wrong value.
    ASSERT_EQ(fake_lua::top(ctx(), kLuaState), 1) << c.line;
    const auto [status, results] = pcall({});
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(texts(results), std::vector<std::string>{"5.000000"});
    EXPECT_EQ(fake_lua::trace(), std::vector<std::string>{"game()"}) << c.line;
  }
}

TEST_F(LuaPatchTest, AJoinThatRaisesFailsTheLoadWithItsMessage) {
  patch("g.post.lua", "trace post");
  fake_lua::set_join(fake_lua::Join::raises);
  testing::internal::CaptureStderr();
  // 2 is Lua's runtime error status. Here the join chunk compiles but raises when it is run, and
  // unlike a join that does not compile this fails the load, with the message in the place of the
  // function.
  EXPECT_EQ(load("trace game", "@g.lua"), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lua] join g.post.lua: join failed\n");
  ASSERT_EQ(fake_lua::top(ctx(), kLuaState), 1);
  EXPECT_EQ(text_of(fake_lua::at(ctx(), kLuaState, 1)), "join failed");
}

TEST_F(LuaPatchTest, StoreKeysWritesAndReads) {
  testing::internal::CaptureStderr();
  // One byte too long, empty, and with a character that is not allowed. The 64 capitals and
  // "missing_1" further down are accepted.
  for (const std::string& key : {std::string(65, 'k'), std::string(), std::string("a-b")})
    EXPECT_TRUE(call("store", {text(key), text("v")}).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[lua] Host.store: bad key '" + std::string(65, 'k') +
                "'\n[lua] Host.store: bad key ''\n[lua] Host.store: bad key 'a-b'\n");
  // A refused key is turned down before anything is created on disk.
  EXPECT_FALSE(fs::exists(saves_ / "store"));

  const std::string key(64, 'K');
  EXPECT_TRUE(call("store", {text(key), text("first")}).empty());
  EXPECT_TRUE(call("store", {text(key), text("the text")}).empty());
  EXPECT_EQ(texts(call("store", {text(key)})), std::vector<std::string>{"the text"});
  EXPECT_EQ(read_file(saves_ / ("store/" + key)), "the text");
  EXPECT_EQ(texts(call("store", {text("missing_1")})), std::vector<std::string>{"nil"});
  // A single entry means that the second write replaced the first and that no temporary file
  // stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(saves_ / "store"), fs::directory_iterator()), 1);
}

TEST_F(LuaPatchTest, AFailedStoreWriteKeepsTheOldValue) {
  EXPECT_TRUE(call("store", {text("k"), text("old")}).empty());
  // The file size limit holds for a whole process and a lowered hard limit cannot normally be
  // raised again, so it is set in a child. The store folder is shared, which lets the parent check
  // what the child left there.
  const auto [status, err] = fixtures::in_child(home_ / "err", [&] {
    // By default this signal ends a process that writes past the limit. When it is ignored the
    // write fails with an error instead, and that is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};  // room for the log line, not for the text
    setrlimit(RLIMIT_FSIZE, &limit);
    call("store", {text("k"), text(std::string(200, 'n'))});
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(err, "[lua] Host.store: cannot write k\n");
  EXPECT_EQ(texts(call("store", {text("k")})), std::vector<std::string>{"old"});
  EXPECT_EQ(std::distance(fs::directory_iterator(saves_ / "store"), fs::directory_iterator()), 1);
}

TEST_F(LuaPatchTest, StateValues) {
  struct Case {
    std::string key;
    Value value;
    const char* string;  // a string value instead
    std::string stored;
  };
  // Booleans become true or false, 3.7 is cut to 3, and a string is stored as a quoted JSON
  // string. Under a key that starts with "_" the string is stored as it is, so {"raw":1} stays an
  // object.
  const Case cases[] = {
      {"b", boolean(true), nullptr, "true"},    {"f", boolean(false), nullptr, "false"},
      {"n", number(3.7), nullptr, "3"},         {"s", {}, "x", "\"x\""},
      {"_k", {}, "{\"raw\":1}", "{\"raw\":1}"}, {"q", {}, "a\"b", "\"a\\\"b\""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(call("state", {text(c.key), c.string ? text(c.string) : c.value}).empty());
    EXPECT_EQ(state::get(c.key), c.stored) << c.key;
  }
  // A default Value as the second argument clears the key: state::get then gives an empty text,
  // and Host.read gives nil.
  call("state", {text("s"), {}});
  EXPECT_EQ(state::get("s"), "");
  EXPECT_EQ(texts(call("read", {text("_k")})), std::vector<std::string>{"{\"raw\":1}"});
  EXPECT_EQ(texts(call("read", {text("s")})), std::vector<std::string>{"nil"});
}

TEST_F(LuaPatchTest, CommandGivesTheConnectionAndThePairs) {
  EXPECT_TRUE(call("command", {}).empty());
  // Commands are accepted only while the spectate screen is open; otherwise handle_frame would
  // answer with an error and queue nothing.
  state::set("_spectate_open", "1");
  ASSERT_EQ(feed_command::handle_frame(5, true, R"({"type":"command","set":{"racer":3,"name":"n","go":true}})"), "");
  // The connection number comes first, then each key followed by its value, in the order of the
  // frame.
  EXPECT_EQ(texts(call("command", {})),
            (std::vector<std::string>{"5.000000", "racer", "3.000000", "name", "n", "go", "true"}));
  // Reading a command takes it off the queue, so a second call gives nothing.
  EXPECT_TRUE(call("command", {}).empty());
}

TEST_F(LuaPatchTest, ReplyReachesTheFeedClientAsAnErrorLine) {
  // Port 0 lets the system choose a free port, and the return value is the one it chose.
  const int port = state_ws_start_with(0, "127.0.0.1", {});
  ASSERT_GT(port, 0);
  Peer peer({"next", std::to_string(port)});
  // The reply goes to a connected client, so it must wait until the feed counts the peer; sent
  // earlier, it could find nobody.
  ASSERT_TRUE(eventually([] { return state_ws_clients() == 1; }));
  call("reply", {number(0), text("busy"), text("later")});
  EXPECT_EQ(peer.out(),
            "{\"type\":\"snapshot\",\"state\":{}}\n"
            "{\"type\":\"error\",\"code\":\"busy\",\"message\":\"later\"}\n");
}

TEST_F(LuaPatchTest, LaunchLogAndKey) {
  EXPECT_EQ(texts(call("launch", {})), std::vector<std::string>{"nil"});
  launch::Grant grant;
  grant.username = "Pat";
  grant.has_key = true;
  testing::internal::CaptureStderr();
  launch_apply(grant);
  call("log", {text("hello")});
  // The capture also covers launch_apply, which may log lines of its own, so the test looks for
  // its line instead of comparing the whole text.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[lua] hello\n"), std::string::npos);
  EXPECT_EQ(texts(call("launch", {})), (std::vector<std::string>{"Pat", "true"}));
  EXPECT_EQ(texts(call("key", {number(0)})), std::vector<std::string>{"false"});
  EXPECT_EQ(texts(call("update", {})), std::vector<std::string>{"nil"});
  EXPECT_EQ(texts(call("get", {text("NoSuchOption")})), std::vector<std::string>{"0.000000"});
}

// Ends a child of in_child with its standard error written out.
[[noreturn]] void leave(bool ok) {
  // _exit does not flush the C streams, so a log line still in the buffer would be missing from
  // the text the parent compares.
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

// What the hub turns on, each case in a child process of its own.
TEST_F(LuaHubTest, WithoutAPatchFolderOnlyTheSignInHookWhenAKeyIsPending) {
  host_->config.patch_dir = patches_ / "missing";
  const auto [status, err] = fixtures::in_child(home_ / "err", [&] {
    init_lua_patch_and_feed();
    // The first start finds neither a patch folder nor a pending key, so it must leave no hook;
    // ending here keeps a stray one from being taken for a hook of the second start.
    if (!recomp::hooks().empty()) leave(false);
    launch::Grant grant;
    grant.username = "Pat";
    grant.has_key = true;
    launch_apply(grant);
    // The marker separates what launch_apply may log from the second start. The parent compares
    // the text from here on, so the second start must log nothing.
    std::fprintf(stderr, "--\n");
    init_lua_patch_and_feed();
    leave(recomp::hooks().size() == 1 && recomp::hooks().count(kSignIn) == 1);
  });
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(err.substr(err.find("--\n")), "--\n");
}

TEST_F(LuaHubTest, AFileCountsAsThePatchFolder) {
  write_file(home_ / "file", "");
  host_->config.patch_dir = home_ / "file";
  testing::internal::CaptureStderr();
  init_lua_patch_and_feed();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lua] patch dir " + home_ / "file" + ", dump -\n");
  EXPECT_EQ(recomp::hooks().count(platform::kLuaLoad), 1u);
  // No grant was applied, so the sign-in hook stays out even though the patch hook is in.
  EXPECT_EQ(recomp::hooks().count(kSignIn), 0u);
}

// A port nobody listens on now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is 0, so the kernel picks a free one; getsockname reads its number, and
  // closing the socket leaves it for the hub to listen on.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The hub in a child process, which ends without running exit handlers while the threads the hub started
// run; its exit code is 0 when the hit hook is in place as expected, and what it logged.
std::pair<int, std::string> hub_in_child(const std::string& err_path, bool hit_hook) {
  const auto [status, err] = fixtures::in_child(err_path, [&] {
    init_lua_patch_and_feed();
    leave(recomp::hooks().count(kSend) == (hit_hook ? 1u : 0u));
  });
  // A child ended by a signal gives -1, which no exit code can be.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST_F(LuaHubTest, TheFeedRunsOnlyForAValidPort) {
  const std::string patch_line = "[lua] patch dir " + patches_.path + ", dump -\n";
  // Not a number, zero, above 65535 and negative: each leaves the feed off, with no hit hook and
  // no log line beyond the patch folder's.
  for (const char* value : {"abc", "0", "70000", "-5"}) {
    setenv("QELT_STATE_WS", value, 1);
    const auto [code, err] = hub_in_child(home_ / "err", false);
    EXPECT_EQ(code, 0) << value;
    EXPECT_EQ(err, patch_line) << value;
  }
  const int port = free_port();
  setenv("QELT_STATE_WS", std::to_string(port).c_str(), 1);
  const auto [code, err] = hub_in_child(home_ / "err", true);
  EXPECT_EQ(code, 0);
  // The whole log is compared, so the order counts too: the feed starts before the patch folder is
  // reported.
  EXPECT_EQ(err, "[state_ws] listening on 127.0.0.1:" + std::to_string(port) + "\n" + patch_line);
}

TEST_F(LuaHubTest, VerbosityLogsTheStoresChanges) {
  for (const int verbosity : {0, 1, 2}) {
    host_->config.verbosity = verbosity;
    // Each level gets a fresh child, forked from a parent in which no hub has started, so one
    // round's hub and state do not carry over into the next.
    const auto [status, err] = fixtures::in_child(home_ / "err", [&] {
      init_lua_patch_and_feed();
      state::set("lap", "2");
      state::set("_hidden", "1");
    });
    // From level 1 on a change is logged once, but the key that starts with "_" does not appear at
    // either level.
    EXPECT_EQ(err, "[lua] patch dir " + patches_.path + ", dump -\n" + (verbosity ? "[state] lap=2\n" : ""));
  }
}

// A feature whose thread cannot be made stays off, and the boot goes on: in a child whose address space has
// no room left for a thread's stack.
TEST_F(LuaHubTest, FeaturesWhoseThreadsCannotStartStayOff) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own mappings need the address space";
#endif
  // A valid port, so that the feed is wanted and its absence can only come from the thread that
  // failed to start.
  setenv("QELT_STATE_WS", std::to_string(free_port()).c_str(), 1);
  const auto [status, err] = fixtures::in_child(home_ / "err", [&] {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) leave(false);
    std::fclose(statm);
    // The first field of statm is the mapped size in pages. With 10000 pages of 4096 bytes the
    // limit is 40960000 + 2097152 = 43057152 bytes: 2 MiB for small allocations, too little for a
    // thread's stack.
    const rlim_t bytes = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2 << 20);
    const rlimit limit{bytes, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    init_lua_patch_and_feed();
    // Patching needs no thread and stays on. The hit hook is left out.
    leave(recomp::hooks().count(platform::kLuaLoad) == 1 && recomp::hooks().count(kSend) == 0);
  });
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  for (const char* feature : {"the state feed", "the race scanner", "the powerup-hit hook"})
    EXPECT_NE(err.find(std::string("[lua] ") + feature + " is off: "), std::string::npos) << err;
  EXPECT_NE(err.find("[lua] patch dir " + patches_.path + ", dump -\n"), std::string::npos) << err;
}

TEST_F(LuaHubTest, RaceDataConsumersStartTheScannerAndTheHitHook) {
  // Heap tracking: a large block made after the hub is among the live large objects only when it is on.
  const auto tracked = [] {
    const u32 block = hp_alloc_default(4000);
    const std::vector<u32> live = platform::live_large_objects();
    return std::count(live.begin(), live.end(), block) == 1;
  };
  // With neither the feed nor race recording on, nothing uses race data, so there must be no hit
  // hook and no heap tracking.
  auto [status, err] = fixtures::in_child(home_ / "err", [&] {
    init_lua_patch_and_feed();
    leave(recomp::hooks().count(kSend) == 0 && !tracked());
  });
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Set in the parent, so the next child inherits it. Recording alone, without a feed port, is
  // enough to turn both on.
  settings::set("RecordRaces", "1");
  std::tie(status, err) = fixtures::in_child(home_ / "err", [&] {
    init_lua_patch_and_feed();
    leave(recomp::hooks().count(kSend) == 1 && tracked());
  });
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string races = home_.path + "/Library/Application Support/Qelt Ovrix/races";
  EXPECT_EQ(err,
            "[race-record] multiplayer races saved to " + races + "\n[lua] patch dir " + patches_.path + ", dump -\n");
}

// qelthost with the sample game that never ends, an empty patch folder, the feed's port and a command token.
TEST(LuaHubRun, TheSampleGameServesTheFeed) {
  TempDir home;
  const std::string game = home / "game", patches = home / "patches";
  fs::create_directories(game);
  fs::create_directories(patches);
  ASSERT_EQ(fixtures::run_program({MAKE_SAMPLE_GAME_PATH, game, "--spin"}, {}, home.path, home.path).exit.code, 0);
  const std::string data = home.path + "/Library/Application Support/Qelt Ovrix";
  fs::create_directories(data);
  const std::string token = "t0k-9a7e51";
  // The token has to be in the settings file before the host starts, since the host reads it from
  // there.
  write_file(data + "/settings.ini", "FeedCommandToken=" + token + "\n");
  const std::string port = std::to_string(free_port());
  // An entry of nullopt takes the variable out of the child's environment. With the dummy video
  // driver and no display variables the run needs no screen.
  const fixtures::EnvChanges env = {
      {"HOME", home.path},       {"QELT_DLL_DIR", std::nullopt},    {"SDL_VIDEODRIVER", "dummy"},
      {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QELT_EVENT_TOKEN", std::nullopt},
      {"QELT_STATE_WS", port},   {"QELT_PATCH_DIR", patches}};
  fixtures::Child child({QELTHOST_SAMPLE_PATH, "--game-dir", game}, env, home.path, home / "stdout", home / "stderr");
  // The peer connects right after this line, so the feed has to be listening before the host
  // enters the game.
  ASSERT_TRUE(child.wait_for_err("[host] loaded 2 modules; entering 00401100\n"));

  Peer peer({"commands", port, token});
  // The first two lines answer the wrong token: the client still gets the snapshot but is told
  // that it can only read. The last two belong to the right token, where the command gets past the
  // token check and is refused only because no spectate screen is open.
  EXPECT_EQ(peer.out(),
            "{\"type\":\"snapshot\",\"state\":{}}\n"
            "{\"type\":\"error\",\"code\":\"bad_token\",\"message\":\"wrong command token; connected read-only\"}\n"
            "{\"type\":\"snapshot\",\"state\":{}}\n"
            "{\"type\":\"error\",\"code\":\"not_spectating\",\"message\":\"commands only work on the spectate "
            "screen\"}\n");
  // The sample game spins for ever, so it has to be stopped from outside. The log is read after
  // the wait, when the host can no longer add to it.
  child.signal(SIGTERM);
  child.wait();
  const std::string err = read_file(home / "stderr");
  EXPECT_NE(err.find("[lua] patch dir " + patches + ", dump -\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[state_ws] listening on 127.0.0.1:" + port + "\n"), std::string::npos) << err;
  // The token is a secret of the user, so it must not show up in the log, even after a client has
  // used it.
  EXPECT_EQ(err.find(token), std::string::npos) << err;
}

}  // namespace
