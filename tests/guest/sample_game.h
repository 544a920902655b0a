// The sample game: Qelt.exe and sample.dll written by make_sample_game, and the guest addresses their
// hand-written translated code (sample_code.cpp) uses.
#pragma once
#include "recomp/types.h"

namespace sample_game {

// Qelt.exe at 0x400000.
constexpr u32 kExeBase = 0x400000;
constexpr u32 kEntry = 0x401000;      // writes its command line to the console; returns 42 when every check
                                      // passed, else 100 + a mask of failures
constexpr u32 kSpinEntry = 0x401100;  // never returns (the entry point of the --spin variant)
constexpr u32 kSaveEntry = 0x401200;  // the --save variant: writes kSaveText to kSavePath and reads it back;
                                      // 42 when the bytes came back, else 100 + kFailSave
constexpr u32 kExitProcessEntry = 0x401300;  // the --exit-process variant: ExitProcess(7)
constexpr u32 kThreadEntry = 0x401400;  // the --thread variant: starts kWorker with kWorkerParam, waits for it and
                                        // returns its exit code, 100 when a step failed
constexpr u32 kWorker = 0x401500;       // a thread's start routine: returns its parameter + 1
constexpr u32 kWorkerParam = 20;
constexpr u32 kBreakEntry = 0x401008;   // the --break variant: an INT3 that no handler takes
constexpr u32 kGateEntry = 0x401600;    // the --gate variant: waits for kGateWorker and returns its exit code,
                                        // 100 when a step failed
constexpr u32 kGateWorker = 0x401700;   // reads one byte from kGatePath (a pipe the test writes) and returns
                                        // it, 100 when that failed
constexpr u32 kHostCrashEntry = 0x401780;  // the --host-crash variant: a host write to address 8
constexpr u32 kWindowEntry = 0x401B00;  // the --window variant: registers kClassNameText, creates the window
                                        // kWindowTitleText, starts kWindowWorker and runs the message loop until
                                        // WM_QUIT; returns the quit code
constexpr u32 kWindowProc = 0x401C00;   // records the creation messages; destroys the window on WM_CLOSE and on
                                        // WM_DESTROY quits with 42 when they were the expected ones, else 100 +
                                        // a mask of kFailCreation*
constexpr u32 kWindowWorker = 0x401D00;  // reads one byte from kGatePath as kGateWorker does, then posts WM_CLOSE
constexpr u32 kSoundEntry = 0x4017C0;  // the --sound variant: a looping DirectSound buffer of kSoundBytes
                                       // (48000 Hz, 16-bit stereo) filled through Lock, notifications at
                                       // bytes 0 and kSoundBytes / 2 waited for kSoundWaits times, then Stop;
                                       // 42 when every call succeeded, else 100 + the failing step
constexpr u32 kNetEntry = 0x401E00;  // the --net variant: WSAStartup, a TCP socket bound to 127.0.0.1:0 connects
                                     // to 192.0.2.78:3074, sends kPingText and reads four bytes; 42 when they
                                     // are "pong", else 100 + the failing step
constexpr u32 kD3d9Entry = 0x401F80;  // the --d3d9 variant: a 64x64 windowed device without a window, cleared to
                                      // kD3d9Clear, one pre-transformed kD3d9Red triangle over the centre drawn
                                      // and presented, the back buffer read through a system-memory surface;
                                      // 42 when the centre is red, a corner the clear colour and every object's
                                      // last Release answered 0, else 100 + the failing step
constexpr u32 kD3d9Clear = 0xFF336699;
constexpr u32 kD3d9Red = 0xFFFF0000;
constexpr u32 kSoundBytes = 9600;
constexpr u32 kSoundWaits = 8;
// The sample the sound variant writes at frame f (both channels).
constexpr i16 sound_sample(u32 frame) { return i16(8 * (frame % 2400) + 1); }
// Address tables of the executable's imports, in the order of kExeImports*.
constexpr u32 kExeIatSample = 0x401800;    // SampleAdd@8, #2, SampleStatus, SampleHeap
constexpr u32 kExeIatKernel32 = 0x401840;  // HeapAlloc, HeapFree, CreateEventA, SetEvent,
                                           // WaitForSingleObject, CloseHandle, NoSuchFunction,
                                           // CreateFileA, WriteFile, ReadFile, ExitProcess,
                                           // CreateThread, GetExitCodeThread, LoadLibraryA,
                                           // GetProcAddress, GetStdHandle, GetCommandLineA, lstrlenA,
                                           // WriteConsoleA, WaitForMultipleObjects
constexpr u32 kExeIatUser32 = 0x4018A0;  // the --window variant's: RegisterClassA, CreateWindowExA, GetMessageA,
                                         // DispatchMessageA, PostMessageA, DestroyWindow, PostQuitMessage,
                                         // DefWindowProcA
constexpr u32 kExeIatDsound = 0x4018E0;  // DirectSoundCreate8
constexpr u32 kExeIatWs2 = 0x401F00;  // the --net variant's: WSAStartup, socket, bind, connect, send, recv,
                                      // closesocket
constexpr u32 kExeIatD3d9 = 0x401FC0;  // the --d3d9 variant's: Direct3DCreate9
constexpr u32 kPing = 0x401F40;       // kPingText, zero-terminated
constexpr const char* kPingText = "ping";
constexpr u32 kSavePath = 0x401900;  // kSavePathText, zero-terminated
constexpr u32 kSaveText = 0x401940;  // kSaveTextBytes, zero-terminated
constexpr const char* kSavePathText = "C:\\Games\\Qelt\\save\\x.dat";
constexpr const char* kSaveTextBytes = "sample save: lap 1:02.345";
constexpr u32 kGatePath = 0x401980;  // kGatePathText, zero-terminated
constexpr const char* kGatePathText = "C:\\Games\\Qelt\\gate";
constexpr u32 kSampleDllName = 0x4019C0;  // kSampleDllNameText, zero-terminated
constexpr const char* kSampleDllNameText = "sample.dll";
constexpr u32 kSampleAddName = 0x4019E0;  // kSampleAddNameText, zero-terminated
constexpr const char* kSampleAddNameText = "SampleAdd@8";
constexpr u32 kNewline = 0x401A00;  // "\n", zero-terminated
// The --window variant's data.
constexpr u32 kWindowHandle = 0x401A20;   // CreateWindowExA's result
constexpr u32 kCreationCount = 0x401A24;  // messages the procedure saw before CreateWindowExA returned
constexpr u32 kCreationMask = 0x401A28;   // kFailCreation* bits
constexpr u32 kCreated = 0x401A2C;        // 1 once CreateWindowExA returned
constexpr u32 kWndClass = 0x401A40;       // WNDCLASSA
constexpr u32 kMsg = 0x401A70;            // MSG of the message loop
constexpr u32 kClassName = 0x401AA0;      // kClassNameText, zero-terminated
constexpr const char* kClassNameText = "QeltSample";
constexpr u32 kWindowTitle = 0x401AC0;  // kWindowTitleText, zero-terminated
constexpr const char* kWindowTitleText = "Qelt sample";

// Failure bits of the entry's result.
constexpr u32 kFailTriple = 1;   // the import by ordinal
constexpr u32 kFailStatus = 2;   // DllMain or the DLL's TLS block
constexpr u32 kFailHeap = 4;     // the process heap, reached through the forwarder
constexpr u32 kFailEvent = 8;    // an event set and waited for
constexpr u32 kFailSave = 16;    // the save file written and read back
constexpr u32 kFailProc = 32;    // SampleAdd@8 through LoadLibraryA and GetProcAddress equals its import
constexpr u32 kFailConsole = 64; // the command line written to the console, then a newline
// Failure bits of the --window variant's quit code.
constexpr u32 kFailCreationCount = 1;   // not nine creation messages
constexpr u32 kFailCreationOrder = 2;   // another message than expected
constexpr u32 kFailCreationParams = 4;  // other parameters than expected

// sample.dll at 0x10000000.
constexpr u32 kDllBase = 0x10000000;
constexpr u32 kDllMain = 0x10001000;      // records attachment and the first word of its TLS block
constexpr u32 kSampleAdd = 0x10001100;    // stdcall (a, b) -> a + b
constexpr u32 kTriple = 0x10001200;       // stdcall (a) -> 3a, exported by ordinal 2 only
constexpr u32 kSampleStatus = 0x10001300; // 1 when DllMain saw its TLS template
constexpr u32 kDllTlsIndex = 0x10001600;  // written by the loader
constexpr u32 kDllTlsTemplate = 0x10001700;
constexpr u32 kDllTlsValue = 0x5A5A0001;
constexpr u32 kDllAttached = 0x10001780;
constexpr u32 kDllTlsSeen = 0x10001784;

}  // namespace sample_game
