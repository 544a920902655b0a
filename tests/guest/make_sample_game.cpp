// make_sample_game DIR [--spin]: writes the sample game's Qelt.exe and sample.dll into DIR. With --spin the
// executable's entry point never returns.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/fixtures/pe_writer.h"
#include "tests/guest/sample_game.h"

namespace {

using namespace sample_game;

fixtures::PeSpec executable(bool spin) {
  fixtures::PeSpec s;
  s.image_base = kExeBase;
  s.entry_rva = (spin ? kSpinEntry : kEntry) - kExeBase;
  s.body.assign(0x1000, 0xCC);  // the code is translated; its bytes only fill the section
  s.imports = {
      {"sample.dll", {"SampleAdd@8", "#2", "SampleStatus", "SampleHeap"}, kExeIatSample - kExeBase},
      {"KERNEL32.dll",
       {"HeapAlloc", "HeapFree", "CreateEventA", "SetEvent", "WaitForSingleObject", "CloseHandle",
        "NoSuchFunction"},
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
  if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--spin") != 0) || argc > 3) {
    std::fprintf(stderr, "usage: make_sample_game DIR [--spin]\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    fixtures::write_file(dir + "/Qelt.exe", fixtures::write_pe(executable(argc == 3)).bytes);
    fixtures::write_file(dir + "/sample.dll", fixtures::write_pe(dll()).bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_game: %s\n", e.what());
    return 1;
  }
  return 0;
}
