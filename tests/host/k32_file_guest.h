// A translated guest function that saves a file under the game folder and reads it back, through the
// kernel32 import cells the test fills.
#pragma once
#include "recomp/types.h"

namespace k32_file_test {

constexpr u32 kSaveAndLoad = 0x401000;  // the translated function
constexpr u32 kData = 0x00600000;       // guest data below, one 64 KiB region
constexpr u32 kPath = kData;            // "C:\Games\Qelt\save\x.dat"
constexpr u32 kText = kData + 0x100;    // the bytes to write
constexpr u32 kTextSize = kData + 0x1FC;
constexpr u32 kLoaded = kData + 0x200;  // the bytes read back
constexpr u32 kCount = kData + 0x300;
constexpr u32 kIatCreateFileA = kData + 0x310;
constexpr u32 kIatWriteFile = kData + 0x314;
constexpr u32 kIatReadFile = kData + 0x318;
constexpr u32 kIatCloseHandle = kData + 0x31C;

}  // namespace k32_file_test
