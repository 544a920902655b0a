// The sign-in hook on a hand-written game sign-in, and the single-instance rule of a launcher's start.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "host/net/launch_state.h"
#include "plat/instance.h"
#include "recomp/guest_mem.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/net/launch_guest.h"

using namespace qelt::host;
using namespace launch_test;

namespace {

constexpr u32 kObject = 0x610000;
constexpr u32 kName = 0x620000;
constexpr u32 kFlag = 0x620100;

class LaunchLogin : public testing::Test {
 protected:
  LaunchLogin() : host_(std::make_unique<Host>()) {
    g_host = host_.get();
    init_k32_mem();
    host_->valloc(0x600000, 0x30000, true, 0x10000);
    thread_ = std::make_unique<qelt::cpu::Thread>(*host_, 0x10000);
  }
  ~LaunchLogin() override {
    thread_.reset();
    g_host = nullptr;
  }
  static void SetUpTestSuite() {
    // The hook stays for the rest of the run, as at the game-integration registration.
    platform::hook(launch::kSignIn, on_login, 0);
  }

  // Signs in as name with the game function's result; the lines logged.
  std::vector<std::string> sign_in(const char* name, u32 result) {
    if (name) std::memcpy(guest(kName), name, std::strlen(name) + 1);
    recomp::st32(thread_->ctx, kSignInResult, result);
    recomp::st32(thread_->ctx, kSignInRan, 0);
    guest(kFlag)[0] = 0xEE;
    std::memset(guest(kObject), 0xCC, 0x200);
    return stderr_lines([&] {
      const u32 args[] = {kObject, name ? kName : 0, kFlag};
      const qelt::cpu::Result r = thread_->call_n(kSignInCaller, args, 3);
      EXPECT_EQ(r.kind, 0u);
      EXPECT_EQ(r.value, result);
      EXPECT_EQ(recomp::ld32(thread_->ctx, kSignInRan), 1u);
    });
  }
  // Whether the object holds the key at 0x150, and the rest of it is as the test left it.
  bool key_written(const uint8_t (&key)[launch::kKeyBytes]) {
    const u8* o = guest(kObject);
    for (u32 i = 0; i < 0x200; i++)
      if ((i < launch::kKeyOffset || i >= launch::kKeyOffset + sizeof key) && o[i] != 0xCC) return false;
    return std::memcmp(o + launch::kKeyOffset, key, sizeof key) == 0;
  }
  bool untouched() {
    for (u32 i = 0; i < 0x200; i++)
      if (guest(kObject)[i] != 0xCC) return false;
    return guest(kFlag)[0] == 0xEE;
  }

  std::unique_ptr<Host> host_;
  std::unique_ptr<qelt::cpu::Thread> thread_;
};

TEST_F(LaunchLogin, KeyGoesToTheFirstSuccessfulSignInOfTheAccount) {
  uint8_t key[launch::kKeyBytes];
  for (size_t i = 0; i < sizeof key; i++) key[i] = uint8_t(0xA0 + i);
  g_one_time_key.set("Pat", key);

  EXPECT_TRUE(sign_in("Pat", 0).empty());  // the sign-in failed
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(sign_in("Pat2", 1).empty());  // another account
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(sign_in(nullptr, 1).empty());
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(sign_in("PAT", 0x100).empty());  // only the low byte tells success
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(g_one_time_key.pending());

  EXPECT_EQ(sign_in("pAt", 1), std::vector<std::string>{"[launch] signing in pAt with the one-time key"});
  EXPECT_TRUE(key_written(key));
  EXPECT_EQ(guest(kFlag)[0], 0u);
  EXPECT_FALSE(g_one_time_key.pending());

  EXPECT_TRUE(sign_in("Pat", 1).empty());  // used: only the game's sign-in runs
  EXPECT_TRUE(untouched());
}

TEST(LaunchInstance, AnotherBundleRunEndsTheStartWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string lock = dir / ".instance.lock";
  // The running game: a lock of its own on the file.
  const int other = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        plat::instance_join(lock);
        launch_start("not a code!", "0.9.0");
        std::fprintf(stderr, "went on\n");
        std::exit(7);
      },
      testing::ExitedWithCode(0),
      "^\\[launch\\] Qelt is already running; launch code ignored\n"
      "Quit Qelt to use the Launcher: Qelt is already running\\. Quit it, then start the game from the Launcher "
      "again\\.\n$");
  close(other);
}

}  // namespace
