// advapi32's user name, from QELT_PLAYER_NAME, the nickname or the default, in a temporary HOME; and the
// registry, whose key table is empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/ui/cocoa_settings.h"
#include "host/win_error.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/system/system_fixture.h"

namespace system_test {
namespace {

using namespace qelt::host;

constexpr const char* kAdv = "advapi32.dll";

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
 public:
  // Copies the old value at once, because the pointer from getenv may not survive a later setenv.
  // A variable that was not set leaves old_ empty.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // Tests whether a value was saved, not whether it has text, so a variable that was set to the
  // empty string comes back as empty and not as unset.
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  void set(const std::string& v) { setenv(name_, v.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  // Holds the caller's pointer, so the name must outlive the object; the uses here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

class UserName : public SystemTest {
 public:
  struct Answer {
    u32 result, stored;
    std::string written;  // the bytes at the buffer, up to the first zero
  };

 protected:
  // The settings file is read once per process, from the HOME of its first use.
  static void SetUpTestSuite() {
    // Shared by the whole suite: with a folder for each test, the settings would stay tied to the
    // first one after its removal.
    home_ = new TempDir;
    home_var_ = new EnvVar("HOME");
    home_var_->set(home_->path);
  }
  static void TearDownTestSuite() {
    // Restores HOME before removing the folder it names.
    delete home_var_;
    delete home_;
  }

  // The guest word carries the size both ways: the buffer's capacity goes in, and what the
  // function stored there is read back after the call.
  Answer ansi(u32 size) {
    const u32 buf = scratch();
    st(g.word_at(), size);
    const u32 result = g.call(kAdv, "GetUserNameA", {buf, g.word_at()});
    return {result, g.word(), a2s(buf)};
  }
  // The text is turned into UTF-8, so both variants can be compared with the same literal. The
  // size here counts 16-bit units.
  Answer wide(u32 size) {
    const u32 buf = scratch();
    st(g.word_at(), size);
    const u32 result = g.call(kAdv, "GetUserNameW", {buf, g.word_at()});
    return {result, g.word(), u16_to_utf8(w2s(buf))};
  }
  // A cleared 1 MiB buffer.
  u32 scratch() {
    // Clearing removes the text of the call before, so an empty answer means that this call left
    // the first character zero.
    std::memset(at(buffer_), 0, 1 << 20);
    return buffer_;
  }

  Guest g;
  EnvVar player_{"QELT_PLAYER_NAME"};
  // The base class constructor has already set g_host when this initializer runs. The longest wide
  // answer, 300,001 units, takes 600,002 bytes and fits.
  u32 buffer_ = g_host->valloc(0, 1 << 20, false, 0x10000);
  static TempDir* home_;
  static EnvVar* home_var_;
};

TempDir* UserName::home_ = nullptr;
EnvVar* UserName::home_var_ = nullptr;

// The result is 1 even where the buffer is too small; such a case shows in the empty text and in a
// stored count above the size passed in.
void expect(const UserName::Answer& a, u32 stored, const std::string& written, const std::string& what) {
  EXPECT_EQ(a.result, 1u) << what;
  EXPECT_EQ(a.stored, stored) << what;
  EXPECT_EQ(a.written, written) << what;
}

TEST_F(UserName, PlayerNameFromTheEnvironment) {
  player_.set("Racer");
  expect(ansi(64), 6, "Racer", "A, 64 bytes");
  expect(ansi(6), 6, "Racer", "A, exactly");
  expect(ansi(3), 6, "", "A, 3 bytes");
  expect(ansi(5), 6, "", "A, no room for the terminator");
  expect(wide(64), 6, "Racer", "W, 64 units");
  expect(wide(5), 6, "", "W, 5 units");
  // Bytes as they are; W counts 16-bit units.
  player_.set("Zo\xC3\xAB \xF0\x9F\x8F\x81");
  // 2 + 2 + 1 + 4 bytes and the terminator make 10. In 16-bit units the last character takes two,
  // so W stores 2 + 1 + 1 + 2 + 1 = 7.
  expect(ansi(64), 10, "Zo\xC3\xAB \xF0\x9F\x8F\x81", "A, UTF-8");
  expect(wide(64), 7, "Zo\xC3\xAB \xF0\x9F\x8F\x81", "W, a surrogate pair");
  expect(wide(6), 7, "", "W, one unit short");
}

TEST_F(UserName, NicknameThenTheDefault) {
  // An empty variable must act like an unset one, so both go through the same steps.
  for (bool empty : {true, false}) {
    const std::string what = empty ? "QELT_PLAYER_NAME empty" : "QELT_PLAYER_NAME unset";
    empty ? player_.set("") : player_.unset();
    ui::nickname_set("Stored");
    expect(ansi(64), 7, "Stored", what + ", the setting");
    ui::nickname_for_run("Runner");
    expect(ansi(64), 7, "Runner", what + ", the run's nickname");
    expect(wide(64), 7, "Runner", what + ", W");
    // Storing an empty nickname also ends the run's nickname: the next answer is the default, not
    // "Runner".
    ui::nickname_set("");
    expect(ansi(64), 5, "qelt", what + ", no nickname");
    expect(wide(3), 5, "", what + ", no nickname, W too small");
  }
}

// The stored count is the full need, 300,000 characters and a terminator, however small the
// buffer. One unit less than that writes no text.
TEST_F(UserName, OverlongPlayerName) {
  const std::string name(300000, 'x');
  player_.set(name);
  expect(ansi(64), 300001, "", "A, 64 bytes");
  expect(ansi(300000), 300001, "", "A, one short");
  expect(ansi(300001), 300001, name, "A, exactly");
  expect(wide(300000), 300001, "", "W, one short");
  expect(wide(300001), 300001, name, "W, exactly");
}

class Registry : public SystemTest {
 protected:
  Guest g;
};

TEST_F(Registry, EveryKeyIsMissing) {
  // Opening under the first four roots gets as far as the missing key. HKCC, kFirstKey and 0 are
  // refused as handles, and so is HKLM in a query, while closing succeeds for each handle tried.
  constexpr u32 HKCR = 0x80000000, HKCU = 0x80000001, HKLM = 0x80000002, HKU = 0x80000003;
  constexpr u32 HKCC = 0x80000005, kFirstKey = 0x80001000, KEY_READ = 0x20019;
  const u32 out = g.word_at();
  const u32 sub = g.ansi("Software\\Qelt");
  // Four neighbouring guest words, with out at offset 0, serve as the output arguments.
  const u32 type = g.word_at() + 4, data = g.word_at() + 8, size = g.word_at() + 12;
  const struct {
    const char* what;
    const char* name;
    std::vector<u32> args;
    u32 result;
  } rows[] = {
      {"HKLM", "RegOpenKeyExA", {HKLM, sub, 0, KEY_READ, out}, ERROR_FILE_NOT_FOUND},
      {"HKCR", "RegOpenKeyExA", {HKCR, sub, 0, KEY_READ, out}, ERROR_FILE_NOT_FOUND},
      {"HKU", "RegOpenKeyA", {HKU, sub, out}, ERROR_FILE_NOT_FOUND},
      {"HKCU, null subkey", "RegOpenKeyA", {HKCU, 0, out}, ERROR_FILE_NOT_FOUND},
      {"HKCC", "RegOpenKeyExA", {HKCC, sub, 0, KEY_READ, out}, ERROR_INVALID_HANDLE},
      {"the first key handle", "RegOpenKeyExA", {kFirstKey, sub, 0, KEY_READ, out}, ERROR_INVALID_HANDLE},
      {"0", "RegOpenKeyA", {0, sub, out}, ERROR_INVALID_HANDLE},
      {"query on HKLM", "RegQueryValueExA", {HKLM, sub, 0, type, data, size}, ERROR_INVALID_HANDLE},
      {"query on the first key handle", "RegQueryValueExA", {kFirstKey, 0, 0, type, data, size},
       ERROR_INVALID_HANDLE},
      {"close HKLM", "RegCloseKey", {HKLM}, ERROR_SUCCESS},
      {"close a key never opened", "RegCloseKey", {kFirstKey}, ERROR_SUCCESS},
      {"close 0", "RegCloseKey", {0}, ERROR_SUCCESS},
  };
  for (const auto& r : rows) {
    // Refilled for each row, so a write by one call cannot hide in the next check.
    for (u32 w : {out, type, data, size}) st(w, kUntouched);
    g.set_last_error(kUntouched);
    const u32 result = g.call(kAdv, r.name, r.args);
    EXPECT_EQ(result, r.result) << r.what;
    for (u32 w : {out, type, data, size}) EXPECT_EQ(ld(w), kUntouched) << r.what;
    // These functions hand back their error as the result and leave the thread's last error as it
    // was.
    EXPECT_EQ(g.last_error(), kUntouched) << r.what;
  }
}

}  // namespace
}  // namespace system_test
