// make_sample_game DIR [--spin | --save | --exit-process | --thread | --break | --gate | --host-crash |
// --window | --sound | --net | --d3d9]: writes
// the sample game's Qelt.exe and sample.dll into DIR. The option picks another entry point: --spin never
// returns, --save writes a save file and reads it back, --exit-process calls ExitProcess(7), --thread returns
// the exit code of a thread it starts and waits for, --break is an unhandled INT3, --gate waits for a thread
// that reads a byte from the pipe "gate" in the game folder and returns that byte, --host-crash faults
// outside the guest window, --window runs a window's message loop until a thread that read the gate byte
// closes the window, --sound plays a looping DirectSound buffer and waits for its notifications, --net
// exchanges "ping" and "pong" with the lobby service over Winsock, --d3d9 draws a triangle with Direct3D 9 and
// reads it back.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/fixtures/pe_writer.h"
#include "tests/guest/sample_game.h"

namespace {

using namespace sample_game;

// The entry point an option picks, 0 for an unknown option.
u32 entry_of(const char* option) {
  const struct {
    const char* option;
    u32 entry;
  } variants[] = {{"--spin", kSpinEntry},
                  {"--save", kSaveEntry},
                  {"--exit-process", kExitProcessEntry},
                  {"--thread", kThreadEntry},
                  {"--break", kBreakEntry},
                  {"--gate", kGateEntry},
                  {"--host-crash", kHostCrashEntry},
                  {"--window", kWindowEntry},
                  {"--sound", kSoundEntry},
                  {"--net", kNetEntry},
                  {"--d3d9", kD3d9Entry}};
  for (const auto& v : variants)
    if (std::strcmp(option, v.option) == 0) return v.entry;
  return 0;
}

// Puts a zero-terminated string at guest address `at` of the executable.
void put_string(std::vector<uint8_t>& body, u32 at, const char* text) {
  const size_t offset = at - kExeBase - fixtures::kBodyRva;
  std::memcpy(body.data() + offset, text, std::strlen(text) + 1);
}

fixtures::PeLayout executable(u32 entry) {
  fixtures::PeLayout s;
  s.image_base = kExeBase;
  s.entry_rva = entry - kExeBase;
  s.body.assign(0x1000, 0xCC);  // the code is translated; its bytes only fill the section
  put_string(s.body, kSavePath, kSavePathText);
  put_string(s.body, kSaveText, kSaveTextBytes);
  put_string(s.body, kGatePath, kGatePathText);
  put_string(s.body, kSampleDllName, kSampleDllNameText);
  put_string(s.body, kSampleAddName, kSampleAddNameText);
  put_string(s.body, kNewline, "\n");
  put_string(s.body, kClassName, kClassNameText);
  put_string(s.body, kWindowTitle, kWindowTitleText);
  put_string(s.body, kPing, kPingText);
  s.imports = {
      {"sample.dll", {"SampleAdd@8", "#2", "SampleStatus", "SampleHeap"}, kExeIatSample - kExeBase},
      {"KERNEL32.dll",
       {"HeapAlloc", "HeapFree", "CreateEventA", "SetEvent", "WaitForSingleObject", "CloseHandle",
        "NoSuchFunction", "CreateFileA", "WriteFile", "ReadFile", "ExitProcess", "CreateThread",
        "GetExitCodeThread", "LoadLibraryA", "GetProcAddress", "GetStdHandle", "GetCommandLineA", "lstrlenA",
        "WriteConsoleA", "WaitForMultipleObjects"},
       kExeIatKernel32 - kExeBase},
      {"DSOUND.dll", {"DirectSoundCreate8"}, kExeIatDsound - kExeBase},
  };
  if (entry == kWindowEntry)
    s.imports.push_back({"USER32.dll",
                         {"RegisterClassA", "CreateWindowExA", "GetMessageA", "DispatchMessageA", "PostMessageA",
                          "DestroyWindow", "PostQuitMessage", "DefWindowProcA"},
                         kExeIatUser32 - kExeBase});
  if (entry == kD3d9Entry) s.imports.push_back({"d3d9.dll", {"Direct3DCreate9"}, kExeIatD3d9 - kExeBase});
  if (entry == kNetEntry)
    s.imports.push_back({"WS2_32.dll", {"WSAStartup", "socket", "bind", "connect", "send", "recv", "closesocket"},
                         kExeIatWs2 - kExeBase});
  return s;
}

fixtures::PeLayout dll() {
  fixtures::PeLayout s;
  s.image_base = kDllBase;
  s.dll = true;
  s.entry_rva = kDllMain - kDllBase;
  s.body.assign(0x800, 0);
  s.exports = {
      {"SampleAdd@8", kSampleAdd - kDllBase, ""},
      {"", kTriple - kDllBase, ""},
      {"SampleStatus", kSampleStatus - kDllBase, ""},
      {"SampleHeap", 0, "KERNEL32.GetProcessHeap"},
  };
  s.has_tls = true;
  s.tls = {kDllTlsTemplate - kDllBase, kDllTlsTemplate - kDllBase + 4, 12, kDllTlsIndex - kDllBase};
  fixtures::put_u32(s.body, kDllTlsTemplate - kDllBase - fixtures::kBodyRva, kDllTlsValue);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 entry = argc == 3 ? entry_of(argv[2]) : kEntry;
  if (argc < 2 || argc > 3 || entry == 0) {
    std::fprintf(stderr,
                 "usage: make_sample_game DIR [--spin | --save | --exit-process | --thread | --break | --gate | "
                 "--host-crash | --window | --sound | --net | --d3d9]\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    fixtures::write_file(dir + "/Qelt.exe", fixtures::write_pe(executable(entry)).bytes);
    fixtures::write_file(dir + "/sample.dll", fixtures::write_pe(dll()).bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_game: %s\n", e.what());
    return 1;
  }
  return 0;
}
