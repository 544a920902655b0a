// make_sample_game DIR [--spin | --save]: writes the sample game's Qelt.exe and sample.dll into DIR. With
// --spin the executable's entry point never returns; with --save it writes a save file and reads it back.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/fixtures/pe_writer.h"
#include "tests/guest/sample_game.h"

namespace {

using namespace sample_game;

// Puts a zero-terminated string at guest address `at` of the executable.
void put_string(std::vector<uint8_t>& body, u32 at, const char* text) {
  const size_t offset = at - kExeBase - fixtures::kBodyRva;
  std::memcpy(body.data() + offset, text, std::strlen(text) + 1);
}

fixtures::PeSpec executable(u32 entry) {
  fixtures::PeSpec s;
  s.image_base = kExeBase;
  s.entry_rva = entry - kExeBase;
  s.body.assign(0x1000, 0xCC);  // the code is translated; its bytes only fill the section
  put_string(s.body, kSavePath, kSavePathText);
  put_string(s.body, kSaveText, kSaveTextBytes);
  s.imports = {
      {"sample.dll", {"SampleAdd@8", "#2", "SampleStatus", "SampleHeap"}, kExeIatSample - kExeBase},
      {"KERNEL32.dll",
       {"HeapAlloc", "HeapFree", "CreateEventA", "SetEvent", "WaitForSingleObject", "CloseHandle",
        "NoSuchFunction", "CreateFileA", "WriteFile", "ReadFile"},
       kExeIatKernel32 - kExeBase},
  };
  return s;
}

fixtures::PeSpec dll() {
  fixtures::PeSpec s;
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
  u32 entry = kEntry;
  if (argc == 3 && std::strcmp(argv[2], "--spin") == 0) entry = kSpinEntry;
  if (argc == 3 && std::strcmp(argv[2], "--save") == 0) entry = kSaveEntry;
  if (argc < 2 || argc > 3 || (argc == 3 && entry == kEntry)) {
    std::fprintf(stderr, "usage: make_sample_game DIR [--spin | --save]\n");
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
