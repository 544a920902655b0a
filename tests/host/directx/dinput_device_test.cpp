// The keyboard and the mouse read through the SDK's own data formats: device state, buffered data, the
// formats' objects and the methods' errors.
#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

#include "host/core.h"
#include "host/directx/dinput.h"
#include "host/directx/hresult.h"
#include "tests/host/directx/dinput_fixture.h"

namespace dinput_test {
namespace {

using com_test::ld;
using com_test::st;
using qelt::host::g_host;
namespace hr = qelt::host;

constexpr u8 kVkUp = 0x26, kVkA = 0x41, kVkB = 0x42, kVkC = 0x43;

// Copies the bytes out, so later guest calls cannot change a result already taken.
std::vector<u8> bytes(u32 at, u32 n) { return std::vector<u8>(g_host->base + at, g_host->base + at + n); }

class DinputDevice : public DinputTest {
 protected:
  // A DIDATAFORMAT of the objects {dwOfs, dwType}, with null GUIDs.
  u32 own(u32 data_size, std::vector<std::pair<u32, u32>> objects, u32 flags = 0) {
    // Each object is four words, of which only the offset and the type are set. The extra 4 bytes
    // keep the block from being empty when there are no objects.
    const u32 objs = block(16 * u32(objects.size()) + 4);
    for (size_t i = 0; i < objects.size(); i++) {
      st(objs + 16 * u32(i) + 4, objects[i].first);
      st(objs + 16 * u32(i) + 8, objects[i].second);
    }
    const u32 fmt = block(24);
    st(fmt, 24);
    st(fmt + 4, 16);
    st(fmt + 8, flags);
    st(fmt + 12, data_size);
    st(fmt + 16, u32(objects.size()));
    st(fmt + 20, objs);
    return fmt;
  }
  // GetDeviceState into a fresh block of size bytes.
  std::vector<u8> state(u32 dev, u32 size) {
    const u32 data = block(size);
    // The marker bytes mean that the expected zeroes must really have been written by the device.
    std::memset(g_host->base + data, 0xAA, size);
    EXPECT_EQ(call(dev, slot::kGetDeviceState, {size, data}), 0u);
    return bytes(data, size);
  }
  static i32 word(const std::vector<u8>& b, u32 at) {
    i32 v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  // The five words of a buffered record. app stays 0 for 16-byte records, which end before it.
  struct Record {
    u32 ofs, data, time, sequence, app;
  };
  // GetDeviceData of up to `count` records of record_size bytes.
  std::vector<Record> data(u32 dev, u32 count, u32 flags = 0, u32 record_size = 20) {
    const u32 records = block(record_size * count + 4);
    std::memset(g_host->base + records, 0xAA, record_size * count);
    const u32 n = block(4);
    // The count word goes in as the room available and comes back as the number of records.
    st(n, count);
    EXPECT_EQ(call(dev, slot::kGetDeviceData, {record_size, records, n, flags}), 0u);
    std::vector<Record> out;
    for (u32 i = 0; i < ld(n); i++) {
      const u32 at = records + i * record_size;
      // Reading offset 16 of a 16-byte record would take the first word of the next one.
      out.push_back({ld(at), ld(at + 4), ld(at + 8), ld(at + 12), record_size >= 20 ? ld(at + 16) : 0});
    }
    return out;
  }
};

TEST_F(DinputDevice, KeyboardStateOfTheSdkFormat) {
  const u32 kbd = ready(false, sdk_format(Format::kKeyboard));
  script.keys[kVkUp] = true;
  std::vector<u8> expect(256, 0);
  // The Up arrow is virtual key 0x26 but sits at offset 0xC8 in the keyboard format; 0x80 marks a
  // key held down.
  expect[0xC8] = 0x80;
  EXPECT_EQ(state(kbd, 256), expect);
  script.keys[kVkUp] = false;
  EXPECT_EQ(state(kbd, 256), std::vector<u8>(256, 0));
}

TEST_F(DinputDevice, MouseButtonsOfTheSdkFormats) {
  // The SDK's formats give their buttons any instance; each takes the lowest button number left.
  const u32 mouse = ready(true, sdk_format(Format::kMouse));
  const u32 mouse2 = ready(true, sdk_format(Format::kMouse2));
  script.buttons = 1;
  // The three axes fill bytes 0 to 11, so button 0 is at byte 12.
  std::vector<u8> s = state(mouse, 16);
  EXPECT_EQ(s[12], 0x80);
  EXPECT_EQ(s[13], 0);
  script.buttons = 0x80;
  s = state(mouse2, 20);
  // Bit 7 is button 7, at 12 + 7 = 19 in the eight-button format. The four-button format ends at
  // byte 15 and must not show it there.
  EXPECT_EQ(s[19], 0x80);
  EXPECT_EQ(s[12], 0);
  EXPECT_EQ(state(mouse, 16)[15], 0);
}

TEST_F(DinputDevice, MouseAxesRelativeThenAbsolute) {
  const u32 mouse = ready(true, sdk_format(Format::kMouse));
  state(mouse, 16);  // the first read after Acquire sees no movement
  script.x += 10;
  EXPECT_EQ(word(state(mouse, 16), 0), 10);
  // A relative read consumes the movement, so a second read without any more gives 0.
  EXPECT_EQ(word(state(mouse, 16), 0), 0);
  script.x += 5;
  script.y -= 3;
  const std::vector<u8> moved = state(mouse, 16);
  EXPECT_EQ(word(moved, 0), 5);
  EXPECT_EQ(word(moved, 4), -3);

  // The same format with DIDF_ABSAXIS: the sums since the device was made.
  const u32 abs_fmt = block(24);
  // Works on a copy, because the original belongs to the SDK's DLL and other tests use it.
  std::memcpy(g_host->base + abs_fmt, g_host->base + sdk_format(Format::kMouse), 24);
  st(abs_fmt + 8, ld(abs_fmt + 8) | 1);
  // Changes the format of a device that is already acquired, and the next read works without
  // another Acquire.
  ASSERT_EQ(call(mouse, slot::kSetDataFormat, {abs_fmt}), 0u);
  script.x += 1;
  const std::vector<u8> abs = state(mouse, 16);
  // The absolute sum includes movement that relative reads already reported: 10 + 5 + 1 = 16.
  EXPECT_EQ(word(abs, 0), 16);
  EXPECT_EQ(word(abs, 4), -3);
}

TEST_F(DinputDevice, WheelNotchFromSdlGoesToTheFirstPoller) {
  const u32 first = ready(true, sdk_format(Format::kMouse));
  const u32 second = ready(true, sdk_format(Format::kMouse));
  // Both devices take their starting point before the movement below.
  state(first, 16);
  state(second, 16);
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseY = 1.0f;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  script.x += 7;
  // The order matters: first is read before second, so it takes the wheel event from the one SDL
  // queue and second finds none. One notch counts as 120.
  const std::vector<u8> a = state(first, 16), b = state(second, 16);
  EXPECT_EQ(word(a, 8), 120);
  EXPECT_EQ(word(b, 8), 0);
  EXPECT_EQ(word(a, 0), 7);  // both see all movement
  EXPECT_EQ(word(b, 0), 7);
  // Leaves no wheel event behind for a later test to pick up.
  SDL_FlushEvent(SDL_MOUSEWHEEL);
}

TEST_F(DinputDevice, FormatObjectsThatFitTheData) {
  const struct {
    bool mouse;
    u32 data_size;
    std::vector<std::pair<u32, u32>> objects;
    std::vector<u32> written;  // the non-zero bytes with a key pressed, the buttons held and X moved by 3
  } cases[] = {
      // key 0x1E ('A') at the last byte of 256, and at 256
      {false, 256, {{255, 0x1E0C}}, {255}},
      {false, 256, {{256, 0x1E0C}}, {}},
      // an axis (instance 0) needs 4 bytes
      {true, 8, {{4, 0x0003}}, {4}},
      {true, 8, {{5, 0x0003}}, {}},
      // any-instance buttons take 0, 1, ... ; explicit instances above 7 are skipped
      {true, 4, {{0, 0xFFFF0C}, {1, 0xFFFF0C}, {2, 0x0800 | 0x0C}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mouse " << c.mouse << " size " << c.data_size);
    const u32 dev = ready(c.mouse, own(c.data_size, c.objects));
    // Sets the starting point for movement. The buffer is 4 bytes larger than the format's data,
    // so writes past the data would show up.
    state(dev, c.data_size + 4);
    script.keys[kVkA] = true;
    script.buttons = 0xFF;
    // A movement of 3 makes only the lowest byte of the axis non-zero, so one offset is expected
    // and not four.
    script.x += 3;
    const std::vector<u8> s = state(dev, c.data_size + 4);
    std::vector<u32> written;
    for (u32 i = 0; i < s.size(); i++)
      if (s[i] != 0) written.push_back(i);
    EXPECT_EQ(written, c.written);
    // Keys, buttons and position go back to their defaults so that the next case starts with
    // nothing pressed.
    script = {};
  }
}

TEST_F(DinputDevice, BufferedKeysDropTheOldest) {
  const u32 kbd = ready(false, sdk_format(Format::kKeyboard), 2);
  // The first read finds no changes and sets the state that later presses are compared with.
  EXPECT_TRUE(data(kbd, 8).empty());
  script.keys[kVkA] = script.keys[kVkB] = script.keys[kVkC] = true;
  // Flag 1 peeks: the records are returned but stay queued, so the plain read below must give the
  // same ones.
  const std::vector<Record> peek = data(kbd, 8, 1);
  ASSERT_EQ(peek.size(), 2u);
  // The three presses are found in one read and queued in offset order 0x1E, 0x2E, 0x30. With room
  // for two, the first is lost.
  EXPECT_EQ(peek[0].ofs, 0x2Eu);  // C: the format's objects run by offset, A (0x1E) was dropped
  EXPECT_EQ(peek[1].ofs, 0x30u);  // B
  EXPECT_EQ(peek[0].data, 0x80u);
  EXPECT_EQ(peek[1].sequence, peek[0].sequence + 1);
  EXPECT_EQ(peek[0].app, 0u);
  const std::vector<Record> taken = data(kbd, 8);
  ASSERT_EQ(taken.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(taken[i].ofs, peek[i].ofs);
    EXPECT_EQ(taken[i].sequence, peek[i].sequence);
    EXPECT_EQ(taken[i].time, peek[i].time);
  }
  EXPECT_TRUE(data(kbd, 8).empty());
  script.keys[kVkA] = false;
  const std::vector<Record> up = data(kbd, 8, 0, 16);  // 16-byte records carry no uAppData
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].ofs, 0x1Eu);
  EXPECT_EQ(up[0].data, 0u);
  // Sequence numbers carry on across reads and across a change of record size.
  EXPECT_EQ(up[0].sequence, taken[1].sequence + 1);
}

TEST_F(DinputDevice, BufferedMouseRecordsMovementAndCountsWithoutRecords) {
  const u32 mouse = ready(true, sdk_format(Format::kMouse), 8);
  data(mouse, 8);
  script.x += 4;
  script.buttons = 2;
  const u32 n = block(4);
  st(n, 0);
  // A null record pointer is accepted here, and the count comes back as 2 although no room was
  // offered.
  ASSERT_EQ(call(mouse, slot::kGetDeviceData, {20, 0, n, 0}), 0u);
  EXPECT_EQ(ld(n), 2u);  // X and the right button stay queued
  const std::vector<Record> r = data(mouse, 8);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].ofs, 0u);
  EXPECT_EQ(r[0].data, 4u);
  // Button 1 follows button 0 at byte 12, so its offset is 13.
  EXPECT_EQ(r[1].ofs, 13u);
  EXPECT_EQ(r[1].data, 0x80u);
}

// Puts a device in every state a method can refuse, then checks in one table that each refusal
// gives its code and writes nothing.
TEST_F(DinputDevice, Errors) {
  const u32 kbd_fmt = sdk_format(Format::kKeyboard);
  const u32 unformatted = device(false);
  const u32 unacquired = device(false);
  ASSERT_EQ(call(unacquired, slot::kSetDataFormat, {kbd_fmt}), 0u);
  const u32 unbuffered = ready(false, kbd_fmt);
  const u32 kbd = ready(false, kbd_fmt, 4);
  const u32 released = ready(false, kbd_fmt, 4);
  // The guest address is still called below, so a released device has to answer with an error and
  // not crash.
  ASSERT_EQ(call(released, slot::kRelease), 0u);

  const u32 out = block(1024), n = block(4);
  st(n, 1);
  const u32 small_fmt = block(24), no_objs = block(24), past_end = block(24), small_obj = block(24);
  // Four copies of a valid format, each then broken in one field, so a refusal can only come from
  // that field.
  for (u32 f : {small_fmt, no_objs, past_end, small_obj}) {
    std::memcpy(g_host->base + f, g_host->base + kbd_fmt, 24);
  }
  st(small_fmt, 23);
  st(small_obj + 4, 15);
  st(no_objs + 20, 0);
  // The array would end at 0xFFFFF100 + 256 * 16 = 0x100000100, past the 32-bit address space.
  st(past_end + 20, 0xFFFFF100);  // 256 objects of 16 bytes
  const u32 caps = block(44), info = block(580);
  st(caps, 43);
  st(info, 579);
  // 256 bytes fit here exactly, so the 257-byte request below is one byte too long.
  const u32 top = 0xFFFFFF00;  // 256 bytes below the end of the guest window

  const struct {
    const char* what;
    u32 dev, method;
    std::vector<u32> args;
    u32 result;
  } cases[] = {
      {"state before SetDataFormat", unformatted, slot::kGetDeviceState, {256, out}, hr::DIERR_NOTINITIALIZED},
      {"data before SetDataFormat", unformatted, slot::kGetDeviceData, {20, out, n, 0}, hr::DIERR_NOTINITIALIZED},
      {"state before Acquire", unacquired, slot::kGetDeviceState, {256, out}, hr::DIERR_NOTACQUIRED},
      {"data before Acquire", unacquired, slot::kGetDeviceData, {20, out, n, 0}, hr::DIERR_NOTACQUIRED},
      {"Poll before Acquire", unacquired, slot::kPoll, {}, hr::DIERR_NOTACQUIRED},
      {"Poll acquired", unbuffered, slot::kPoll, {}, hr::DI_OK},
      {"data without a buffer size", unbuffered, slot::kGetDeviceData, {20, out, n, 0}, hr::DIERR_NOTBUFFERED},
      {"record size 15", kbd, slot::kGetDeviceData, {15, out, n, 0}, hr::E_INVALIDARG},
      {"null count", kbd, slot::kGetDeviceData, {20, out, 0, 0}, hr::E_INVALIDARG},
      {"records past the window", kbd, slot::kGetDeviceData, {20, 0xFFFFFFF0, n, 0}, hr::E_INVALIDARG},
      {"state size below the data size", kbd, slot::kGetDeviceState, {255, out}, hr::E_INVALIDARG},
      {"state past the window", kbd, slot::kGetDeviceState, {257, top}, hr::E_INVALIDARG},
      {"null state", kbd, slot::kGetDeviceState, {256, 0}, hr::E_INVALIDARG},
      {"dwSize 23", kbd, slot::kSetDataFormat, {small_fmt}, hr::E_INVALIDARG},
      {"dwObjSize 15", kbd, slot::kSetDataFormat, {small_obj}, hr::E_INVALIDARG},
      {"objects with a null array", kbd, slot::kSetDataFormat, {no_objs}, hr::E_INVALIDARG},
      {"objects past the window", kbd, slot::kSetDataFormat, {past_end}, hr::E_INVALIDARG},
      {"null format", kbd, slot::kSetDataFormat, {0}, hr::E_INVALIDARG},
      {"43-byte DIDEVCAPS", kbd, slot::kGetCapabilities, {caps}, hr::E_INVALIDARG},
      {"579-byte DIDEVICEINSTANCEA", kbd, slot::kGetDeviceInfo, {info}, hr::E_INVALIDARG},
      {"null DIPROPDWORD get", kbd, slot::kGetProperty, {1, 0}, hr::E_INVALIDARG},
      {"null DIPROPDWORD set", kbd, slot::kSetProperty, {1, 0}, hr::E_INVALIDARG},
      {"other property", kbd, slot::kGetProperty, {2, out}, hr::E_NOTIMPL},
      {"released state", released, slot::kGetDeviceState, {256, out}, hr::DIERR_NOTINITIALIZED},
      {"released data", released, slot::kGetDeviceData, {20, out, n, 0}, hr::DIERR_NOTINITIALIZED},
      {"released caps", released, slot::kGetCapabilities, {out}, hr::DIERR_NOTINITIALIZED},
  };
  std::memset(g_host->base + top, 0xAA, 256);
  for (const auto& c : cases) {
    std::memset(g_host->base + out, 0xAA, 1024);
    // A valid dwSize for DIDEVCAPS, so the released device's refusal cannot be put down to the
    // size.
    st(out, 44);
    st(n, 1);
    EXPECT_EQ(guest.call(c.dev, c.method, c.args).eax, c.result) << c.what;
    // A refused call must leave both the output block and the count alone. The successful Poll is
    // exempt.
    if (c.result != hr::DI_OK) {
      EXPECT_EQ(ld(out + 4), 0xAAAAAAAAu) << c.what;
      EXPECT_EQ(ld(n), 1u) << c.what;
    }
  }
  // The state that ran past the window must not have been written in part either.
  EXPECT_EQ(bytes(top, 256), std::vector<u8>(256, 0xAA));
}

TEST_F(DinputDevice, BufferSizeProperty) {
  const u32 kbd = device(false);
  // The buffer size can be set before the device has a data format or is acquired.
  ASSERT_EQ(set_buffer_size(kbd, 16), 0u);
  const u32 prop = block(20);
  st(prop, 20);
  st(prop + 4, 16);
  ASSERT_EQ(call(kbd, slot::kGetProperty, {1, prop}), 0u);
  // The property's value follows the 16-byte header.
  EXPECT_EQ(ld(prop + 16), 16u);
}

}  // namespace
}  // namespace dinput_test
