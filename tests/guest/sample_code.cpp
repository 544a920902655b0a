// Hand-written translated code of the sample game, with its tables.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "plat/time.h"
#include "tests/guest/kit.h"
#include "tests/guest/sample_game.h"

namespace recomp {

using namespace sample_game;

namespace {

// Calls the import in address-table slot `slot` with stdcall arguments (first argument first); each call
// site returns to its own address after `site`.
struct Importer {
  kit::Regs& r;
  // The last return address used. It grows by 0x10 before each call, so a run starting at kEntry
  // returns first to kEntry + 0x10, then to kEntry + 0x20.
  u32 site;
  u32 operator()(u32 slot, std::initializer_list<u32> args) {
    // Walks the list backwards so the first argument ends at the lowest address: for {20, 22}, 22
    // is pushed first and the callee finds 20 at esp + 4. The callee pops them, so esp is not
    // adjusted here.
    for (auto it = args.end(); it != args.begin();) r.push(*--it);
    site += 0x10;
    kit::call_indirect(r, site, r.ld32(slot));
    return r.eax;
  }
  // A COM method: `this`, then the arguments, through the object's vtable.
  u32 method(u32 obj, u32 slot, std::initializer_list<u32> args) {
    for (auto it = args.end(); it != args.begin();) r.push(*--it);
    // Pushed last, which makes the object the callee's first argument.
    r.push(obj);
    site += 0x10;
    // The object's first word is its vtable, with 4-byte entries: slot 2 is read at vtable + 8.
    kit::call_indirect(r, site, r.ld32(r.ld32(obj) + 4 * slot));
    return r.eax;
  }
};

// Tries each kind of import (by name, by ordinal, forwarded, absent) and then some KERNEL32 calls.
// Each failed check sets its own bit, so one run reports them all.
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kEntry};
  // Offsets follow the order of the import lists in make_sample_game.cpp, 4 bytes per name:
  // LoadLibraryA is entry 13 of its list, hence + 52. A name inserted in the middle there shifts
  // every later offset here.
  const u32 add = kExeIatSample, triple = add + 4, status = add + 8, heap_of = add + 12;
  const u32 heap_alloc = kExeIatKernel32, heap_free = heap_alloc + 4, create_event = heap_alloc + 8,
            set_event = heap_alloc + 12, wait = heap_alloc + 16, close = heap_alloc + 20,
            missing = heap_alloc + 24, load_library = heap_alloc + 52, get_proc = heap_alloc + 56,
            std_handle = heap_alloc + 60, command_line = heap_alloc + 64, length = heap_alloc + 68,
            write_console = heap_alloc + 72;
  u32 fails = 0;
  // Has no failure bit: the sum, 42, is itself the result of a good run.
  const u32 sum = call(add, {20, 22});
  if (call(triple, {5}) != 15) fails |= kFailTriple;
  if (call(status, {}) != 1) fails |= kFailStatus;
  const u32 heap = call(heap_of, {});
  // Flag 8 is HEAP_ZERO_MEMORY, which is why the block's first word must read 0.
  const u32 block = call(heap_alloc, {heap, 8, 16});
  if (!block || r.ld32(block) != 0 || !call(heap_free, {heap, 0, block})) fails |= kFailHeap;
  // A manual-reset event, created unsignalled. The wait has a zero timeout, so it returns 0 only
  // if SetEvent took effect.
  const u32 event = call(create_event, {0, 1, 0, 0});
  if (!event || !call(set_event, {event}) || call(wait, {event, 0}) != 0 || !call(close, {event}))
    fails |= kFailEvent;
  // The results are ignored; the run only has to come back from both calls.
  call(missing, {});
  call(missing, {});
  const u32 dll = call(load_library, {kSampleDllName});
  // The DLL must sit at its preferred base, and the looked-up address must equal the one already
  // bound in the import slot.
  if (dll != kDllBase || call(get_proc, {dll, kSampleAddName}) != r.ld32(add)) fails |= kFailProc;
  r.esp -= 4;  // a local for the count written
  const u32 written = r.esp;
  const u32 console = call(std_handle, {0xFFFFFFF4});  // STD_ERROR_HANDLE
  const u32 line = call(command_line, {});
  const u32 n = call(length, {line});
  if (!line || !call(write_console, {console, line, n, written, 0}) || r.ld32(written) != n ||
      !call(write_console, {console, kNewline, 1, written, 0}))
    fails |= kFailConsole;
  // The local must be gone before kit::ret, which pops the return address from esp.
  r.esp += 4;
  // A failure gives more than 100, so it cannot be mistaken for the sum of 42.
  r.eax = fails ? 100 + fails : sum;
  return kit::ret(r);
}

// Sleeps one millisecond per pass, so the endless run does not keep a processor busy.
u32 f_401100(Ctx*) {
  for (;;) plat::sleep_until_ns(plat::mono_ns() + 1000000);
}

// Writes the save file, reads it back into a stack buffer and compares.
u32 f_401200(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kSaveEntry};
  const u32 close = kExeIatKernel32 + 20, create_file = kExeIatKernel32 + 28, write_file = create_file + 4,
            read_file = create_file + 8;
  const u32 size = u32(std::strlen(kSaveTextBytes));
  // 0x100 bytes of buffer plus 4 for the count, which therefore starts at buf + 0x100.
  r.esp -= 0x104;  // the bytes read back, then their count
  const u32 buf = r.esp, count = r.esp + 0x100;
  bool ok = false;
  u32 h = call(create_file, {kSavePath, 0x40000000, 0, 0, 2, 0x80, 0});  // GENERIC_WRITE, CREATE_ALWAYS
  // The file was opened with share mode 0, so this handle must be closed before the second open
  // can succeed.
  if (h != 0xFFFFFFFF && call(write_file, {h, kSaveText, size, count, 0}) && call(close, {h})) {
    h = call(create_file, {kSavePath, 0x80000000, 1, 0, 3, 0x80, 0});  // GENERIC_READ, OPEN_EXISTING
    // Asks for 0x100 bytes rather than size, so that a file longer than the text shows up as a
    // wrong count.
    ok = h != 0xFFFFFFFF && call(read_file, {h, buf, 0x100, count, 0}) && call(close, {h}) &&
         r.ld32(count) == size && std::memcmp(c->mem + buf, kSaveTextBytes, size) == 0;
  }
  r.esp += 0x104;
  r.eax = ok ? 42 : 100 + kFailSave;
  return kit::ret(r);
}

u32 f_401300(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kExitProcessEntry};
  call(kExeIatKernel32 + 40, {7});  // ExitProcess does not return
  return kit::ret(r);
}

u32 f_401008(Ctx* c) {
  kit::Regs r(c);
  // swi gets only the address and the vector, so the registers must already be in the Ctx. Nothing
  // follows the call: the function relies on swi not returning.
  r.store();
  swi(kBreakEntry, 3);
}

// Starts a thread at `worker` with `param`, waits for it and returns its exit code, 100 when a step failed.
u32 thread_result(Ctx* c, u32 site, u32 worker, u32 param) {
  kit::Regs r(c);
  Importer call{r, site};
  const u32 wait = kExeIatKernel32 + 16, close = kExeIatKernel32 + 20, create_thread = kExeIatKernel32 + 44,
            exit_code_of = kExeIatKernel32 + 48;
  r.esp -= 4;  // a local for the exit code
  const u32 code_at = r.esp;
  u32 result = 100;
  const u32 thread = call(create_thread, {0, 0, worker, param, 0, 0});
  // The exit code is read only after the endless wait succeeds; before that it would be the
  // still-running code.
  if (thread && call(wait, {thread, 0xFFFFFFFF}) == 0 && call(exit_code_of, {thread, code_at}))
    result = r.ld32(code_at);
  call(close, {thread});
  r.esp += 4;
  r.eax = result;
  // Performs the guest return for the f_ that called it. That f_ must hand this value on unchanged
  // and not pop again.
  return kit::ret(r);
}

u32 f_401400(Ctx* c) { return thread_result(c, kThreadEntry, kWorker, kWorkerParam); }

// A thread procedure: the return address is at esp and the parameter at esp + 4. It answers param
// + 1 and pops the parameter with RET 4.
u32 f_401500(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(r.esp + 4) + 1;
  return kit::ret(r, 4);
}

// The parameter is 0 because the gate worker does not read it.
u32 f_401600(Ctx* c) { return thread_result(c, kGateEntry, kGateWorker, 0); }

// Runs as a thread procedure and is also called directly by f_401D00. Both ways push one argument,
// which the RET 4 removes.
u32 f_401700(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kGateWorker};
  const u32 close = kExeIatKernel32 + 20, create_file = kExeIatKernel32 + 28, read_file = create_file + 8;
  r.esp -= 8;  // the byte read, then the count
  const u32 byte = r.esp, count = r.esp + 4;
  // ReadFile fills one byte but the result is loaded as a whole word, so the other three bytes
  // must be zero.
  r.st32(byte, 0);
  u32 result = 100;
  const u32 h = call(create_file, {kGatePath, 0x80000000, 1, 0, 3, 0x80, 0});  // GENERIC_READ, OPEN_EXISTING
  if (h != 0xFFFFFFFF && call(read_file, {h, byte, 1, count, 0}) && r.ld32(count) == 1) result = r.ld32(byte);
  if (h != 0xFFFFFFFF) call(close, {h});
  r.esp += 8;
  r.eax = result;
  return kit::ret(r, 4);
}

u32 f_401780(Ctx*) {
  // Used as a host address without adding the guest memory base, so the write lands outside the
  // window. The volatile qualifiers keep the compiler from folding the address or dropping the
  // write.
  volatile uintptr_t unmapped = 8;
  *reinterpret_cast<volatile u32*>(uintptr_t(unmapped)) = 1;
  return 0;
}

// DirectSound: one looping buffer filled through Lock, its two notifications waited for, then Stop. Every
// failing call ends the run with 100 + its step.
u32 f_4017C0(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kSoundEntry};
  auto method = [&](u32 obj, u32 slot, std::initializer_list<u32> args) { return call.method(obj, slot, args); };
  auto put16 = [&](u32 at, u16 v) { std::memcpy(c->mem + at, &v, 2); };
  const u32 create_event = kExeIatKernel32 + 8, close = kExeIatKernel32 + 20,
            wait_any = kExeIatKernel32 + 76;
  r.esp -= 0x80;  // the locals below
  // Offsets from dev: the buffer description takes 36 to 72, the wave format starts at 72, the two
  // notification entries take 92 to 108 and the interface id ends at 124, inside the 0x80
  // reserved.
  const u32 dev = r.esp, buf = dev + 4, notify = dev + 8, p1 = dev + 12, l1 = dev + 16, p2 = dev + 20,
            l2 = dev + 24, events = dev + 28, desc = dev + 36, wfx = dev + 72, positions = dev + 92,
            iid = dev + 108;
  // The release loop at the end takes a zero pointer as "not created", so the locals must be
  // cleared before the first call.
  std::memset(c->mem + dev, 0, 0x80);
  put16(wfx, 1);  // WAVE_FORMAT_PCM
  put16(wfx + 2, 2);
  r.st32(wfx + 4, 48000);
  r.st32(wfx + 8, 48000 * 4);
  // Bytes per frame: 2 channels of 16 bits make 4, which also gives the 48000 * 4 bytes per second
  // above.
  put16(wfx + 12, 4);
  put16(wfx + 14, 16);
  r.st32(desc, 36);
  r.st32(desc + 4, 0x100);  // DSBCAPS_CTRLPOSITIONNOTIFY
  r.st32(desc + 8, kSoundBytes);
  r.st32(desc + 16, wfx);
  const u8 notify_iid[16] = {0x83, 0x07, 0x21, 0xB0, 0xCD, 0x89, 0xD0, 0x11,
                             0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16};
  std::memcpy(c->mem + iid, notify_iid, 16);
  u32 step = 1;
  // Advances step only on success, and the && chain stops at the first failure, leaving step at
  // the call that failed: if the second call fails, the result is 102.
  auto ok = [&](bool good) { return good && ++step; };
  // In order: DirectSoundCreate8, SetCooperativeLevel, CreateSoundBuffer and Lock. The lock must
  // return the whole buffer as its first part, because only p1 is filled below.
  if (ok(call(kExeIatDsound, {0, dev, 0}) == 0) && ok(method(r.ld32(dev), 6, {0, 2}) == 0) &&
      ok(method(r.ld32(dev), 3, {desc, buf, 0}) == 0) &&
      ok(method(r.ld32(buf), 11, {0, kSoundBytes, p1, l1, p2, l2, 0}) == 0 && r.ld32(l1) == kSoundBytes)) {
    // One 4-byte frame per pass, with the same sample in both channels: frame 1 fills bytes 4 to
    // 7.
    for (u32 f = 0; f < kSoundBytes / 4; ++f) {
      put16(r.ld32(p1) + 4 * f, u16(sound_sample(f)));
      put16(r.ld32(p1) + 4 * f + 2, u16(sound_sample(f)));
    }
    if (ok(method(r.ld32(buf), 19, {r.ld32(p1), r.ld32(l1), r.ld32(p2), r.ld32(l2)}) == 0) &&
        ok(method(r.ld32(buf), 0, {iid, notify}) == 0)) {
      // Both events reset themselves, so each satisfied wait uses up one signal and the looping
      // buffer can raise it again.
      r.st32(events, call(create_event, {0, 0, 0, 0}));
      r.st32(events + 4, call(create_event, {0, 0, 0, 0}));
      // Two pairs of byte offset and event handle: the start of the buffer and its middle.
      r.st32(positions, 0);
      r.st32(positions + 4, r.ld32(events));
      r.st32(positions + 8, kSoundBytes / 2);
      r.st32(positions + 12, r.ld32(events + 4));
      if (ok(r.ld32(events) != 0 && r.ld32(events + 4) != 0) &&
          ok(method(r.ld32(notify), 3, {2, positions}) == 0) && ok(method(r.ld32(buf), 12, {0, 0, 1}) == 0)) {
        // A wait returns 0 or 1 for the event that fired. A timeout after 5000 ms gives a larger
        // value and ends the loop short of kSoundWaits, which fails the next check.
        u32 waited = 0;
        while (waited < kSoundWaits && call(wait_any, {2, events, 0, 5000}) < 2) waited++;
        if (ok(waited == kSoundWaits) && ok(method(r.ld32(buf), 18, {}) == 0)) step = 0;
      }
      call(close, {r.ld32(events)});
      call(close, {r.ld32(events + 4)});
    }
  }
  // Releases in reverse order of creation, whichever step the run reached.
  for (u32 obj : {notify, buf, dev})
    if (r.ld32(obj) != 0) method(r.ld32(obj), 2, {});
  r.esp += 0x80;
  r.eax = step == 0 ? 42 : 100 + step;
  return kit::ret(r);
}

// Direct3D 9: a windowed 64x64 device without a window, cleared, one pre-transformed triangle drawn with its
// diffuse colour (the renderer draws through vertex declarations only: one with the layout of
// D3DFVF_XYZRHW | D3DFVF_DIFFUSE), presented, and the back buffer read back through a system-memory surface. Every failing
// step ends the run with 100 + its step.
u32 f_401F80(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kD3d9Entry};
  auto method = [&](u32 obj, u32 slot, std::initializer_list<u32> args) { return call.method(obj, slot, args); };
  // Gives the bits of a float as a word, since guest memory and arguments are written as u32: 1.0f
  // becomes 0x3F800000.
  auto real = [](float f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  };
  r.esp -= 0x100;  // the locals below
  // Offsets from d3d: locked holds the pitch and then the pixel pointer, the present parameters
  // take 28 to 84, three 20-byte vertices 84 to 144, and the declaration 144 to 168.
  const u32 d3d = r.esp, dev = d3d + 4, back = d3d + 8, sys = d3d + 12, decl = d3d + 16, locked = d3d + 20,
            pp = d3d + 28, vertices = d3d + 84, elements = d3d + 144;
  // Leaves the present parameters not set below at zero, and marks each interface pointer as not
  // created for the release loop.
  std::memset(c->mem + d3d, 0, 0x100);
  r.st32(pp, 64);       // BackBufferWidth
  r.st32(pp + 4, 64);   // BackBufferHeight
  r.st32(pp + 8, 22);   // D3DFMT_X8R8G8B8
  r.st32(pp + 12, 1);   // BackBufferCount
  r.st32(pp + 24, 1);   // D3DSWAPEFFECT_DISCARD
  r.st32(pp + 32, 1);   // Windowed
  const float corners[3][2] = {{32, 8}, {56, 56}, {8, 56}};
  for (u32 i = 0; i < 3; ++i) {
    const u32 v = vertices + 20 * i;  // x, y, z, rhw, diffuse
    r.st32(v, real(corners[i][0]));
    r.st32(v + 4, real(corners[i][1]));
    r.st32(v + 8, real(0.5f));
    r.st32(v + 12, real(1.0f));
    r.st32(v + 16, kD3d9Red);
  }
  // The layout of D3DFVF_XYZRHW | D3DFVF_DIFFUSE as a declaration: POSITIONT float4 at 0, COLOR at 16, end.
  const u32 declaration[6] = {0x00000000, 0x00090003, 0x00100000, 0x000A0004, 0x000000FF, 0x00000011};
  for (u32 i = 0; i < 6; ++i) r.st32(elements + 4 * i, declaration[i]);
  u32 step = 1;
  auto ok = [&](bool good) { return good && ++step; };
  r.st32(d3d, call(kExeIatD3d9, {32}));
  // Each link of the chain is one step, so 103 means Clear failed and 115 LockRect. Culling is
  // off, so the triangle's winding does not matter, and with texture stage 0 disabled the diffuse
  // colour comes through.
  if (ok(r.ld32(d3d) != 0) && ok(method(r.ld32(d3d), 16, {0, 1, 0, 0x40, pp, dev}) == 0) &&  // CreateDevice
      ok(method(r.ld32(dev), 43, {0, 0, 1, kD3d9Clear, real(1.0f), 0}) == 0) &&              // Clear
      ok(method(r.ld32(dev), 41, {}) == 0) &&                                                // BeginScene
      ok(method(r.ld32(dev), 86, {elements, decl}) == 0) &&            // CreateVertexDeclaration
      ok(method(r.ld32(dev), 87, {r.ld32(decl)}) == 0) &&              // SetVertexDeclaration
      ok(method(r.ld32(dev), 57, {22, 1}) == 0) &&                     // SetRenderState(CULLMODE, NONE)
      ok(method(r.ld32(dev), 67, {0, 1, 1}) == 0) &&                   // SetTextureStageState(0, COLOROP, DISABLE)
      ok(method(r.ld32(dev), 83, {4, 1, vertices, 20}) == 0) &&        // DrawPrimitiveUP(TRIANGLELIST)
      ok(method(r.ld32(dev), 42, {}) == 0) &&                          // EndScene
      ok(method(r.ld32(dev), 17, {0, 0, 0, 0}) == 0) &&                // Present
      ok(method(r.ld32(dev), 18, {0, 0, 0, back}) == 0) &&             // GetBackBuffer
      ok(method(r.ld32(dev), 36, {64, 64, 22, 2, sys, 0}) == 0) &&     // CreateOffscreenPlainSurface(SYSTEMMEM)
      ok(method(r.ld32(dev), 32, {r.ld32(back), r.ld32(sys)}) == 0) &&  // GetRenderTargetData
      ok(method(r.ld32(sys), 13, {locked, 0, 0}) == 0)) {              // LockRect
    const u32 pitch = r.ld32(locked), bits = r.ld32(locked + 4);
    // Pixel (32, 32) lies inside the triangle, which spans x 20 to 44 on that row; pixel (0, 0)
    // lies outside and keeps the clear colour. Rows are pitch bytes apart, and the mask drops the
    // unused top byte.
    const u32 centre = r.ld32(bits + 32 * pitch + 4 * 32) & 0xFFFFFF, corner = r.ld32(bits) & 0xFFFFFF;
    if (ok(centre == (kD3d9Red & 0xFFFFFF)) && ok(corner == (kD3d9Clear & 0xFFFFFF)) &&
        ok(method(r.ld32(sys), 14, {}) == 0))  // UnlockRect
      step = 0;
  }
  // The Release comes before the step test, so objects are released after a failure too. On a good
  // run a reference count left above zero is an error: for dev, at offset 4, step becomes 51 and
  // the result 151.
  for (u32 obj : {sys, back, decl, dev, d3d})
    if (r.ld32(obj) != 0 && method(r.ld32(obj), 2, {}) != 0 && step == 0) step = 50 + (obj - d3d) / 4;
  r.esp += 0x100;
  r.eax = step == 0 ? 42 : 100 + step;
  return kit::ret(r);
}

// Winsock: a TCP socket bound to 127.0.0.1:0 connects to the lobby's virtual address, sends "ping" and reads
// "pong". Every failing call ends the run with 100 + its step.
u32 f_401E00(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kNetEntry};
  const u32 startup = kExeIatWs2, socket = startup + 4, bind = startup + 8, connect = startup + 12,
            send = startup + 16, recv = startup + 20, closesocket = startup + 24;
  r.esp -= 0x1C0;  // the locals below
  // 400 bytes for the WSADATA, two 16-byte socket addresses and a 16-byte buffer: 448, or 0x1C0,
  // in all.
  const u32 data = r.esp, local = data + 400, remote = local + 16, buf = remote + 16;
  std::memset(c->mem + data, 0, 0x1C0);
  // The family is little-endian but the port is in network order: 0x0C, 0x02 is 12 * 256 + 2 =
  // 3074. The last 8 bytes of each address stay zero from the memset.
  const u8 local_bytes[8] = {2, 0, 0, 0, 127, 0, 0, 1};     // 127.0.0.1:0
  const u8 remote_bytes[8] = {2, 0, 0x0C, 0x02, 192, 0, 2, 78};  // 192.0.2.78:3074
  std::memcpy(c->mem + local, local_bytes, 8);
  std::memcpy(c->mem + remote, remote_bytes, 8);
  u32 step = 1;
  auto ok = [&](bool good) { return good && ++step; };
  // Stays invalid if startup fails, so the cleanup closes only a socket that was opened.
  u32 s = 0xFFFFFFFF;
  if (ok(call(startup, {0x0202, data}) == 0) && ok((s = call(socket, {2, 1, 6})) != 0xFFFFFFFF) &&
      ok(call(bind, {s, local, 16}) == 0) && ok(call(connect, {s, remote, 16}) == 0) &&
      ok(call(send, {s, kPing, 4, 0}) == 4)) {
    u32 got = 0;
    // TCP may deliver the reply in pieces, so this reads until 4 bytes are in. A close (0) or an
    // error (0xFFFFFFFF) leaves got short, and the result is 106.
    while (got < 4) {
      const u32 n = call(recv, {s, buf + got, 4 - got, 0});
      if (n == 0 || n == 0xFFFFFFFF) break;
      got += n;
    }
    if (ok(got == 4 && std::memcmp(c->mem + buf, "pong", 4) == 0)) step = 0;
  }
  if (s != 0xFFFFFFFF) call(closesocket, {s});
  r.esp += 0x1C0;
  r.eax = step == 0 ? 42 : 100 + step;
  return kit::ret(r);
}

// The --window variant.
constexpr u32 kWmCreate = 0x0001, kWmDestroy = 0x0002, kWmMove = 0x0003, kWmSize = 0x0005, kWmActivate = 0x0006,
              kWmSetFocus = 0x0007, kWmClose = 0x0010, kWmShowWindow = 0x0018, kWmActivateApp = 0x001C,
              kWmNcCreate = 0x0081, kWmNcActivate = 0x0086;
// These follow the order of the USER32 list in make_sample_game.cpp, which is imported only when
// the entry point is kWindowEntry.
constexpr u32 kRegisterClass = kExeIatUser32, kCreateWindow = kExeIatUser32 + 4, kGetMessage = kExeIatUser32 + 8,
              kDispatchMessage = kExeIatUser32 + 12, kPostMessage = kExeIatUser32 + 16,
              kDestroyWindow = kExeIatUser32 + 20, kPostQuitMessage = kExeIatUser32 + 24,
              kDefWindowProc = kExeIatUser32 + 28;
constexpr u32 kThisThreadId = 0xFFFFFFFF;  // stands for the thread's id in kCreation
constexpr u32 kCreateStruct = 0xFFFFFFFE;  // stands for any non-zero pointer

// One message the window procedure must receive while CreateWindowExA runs.
struct Expected {
  u32 message, wParam, lParam;
};
// Compared by position, so the order matters. Sizes and positions are packed with the first value
// in the low half: 0x01E00280 is 640 by 480, 0x00640064 is (100, 100).
constexpr Expected kCreation[] = {
    {kWmNcCreate, 0, kCreateStruct}, {kWmCreate, 0, kCreateStruct}, {kWmSize, 0, 0x01E00280},
    {kWmMove, 0, 0x00640064},        {kWmShowWindow, 1, 0},         {kWmActivateApp, 1, kThisThreadId},
    {kWmNcActivate, 1, 0},           {kWmActivate, 1, 0},           {kWmSetFocus, 0, 0},
};
constexpr u32 kCreationSize = sizeof kCreation / sizeof kCreation[0];

u32 f_401B00(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kWindowEntry};
  const u32 create_thread = kExeIatKernel32 + 44, close = kExeIatKernel32 + 20;
  // Must precede CreateWindowExA, which calls the window procedure before it returns; the
  // procedure counts and checks messages in these words.
  for (const u32 word : {kCreationCount, kCreationMask, kCreated}) r.st32(word, 0);
  for (u32 i = 0; i < 10; i++) r.st32(kWndClass + 4 * i, 0);
  r.st32(kWndClass + 4, kWindowProc);
  r.st32(kWndClass + 16, kExeBase);
  r.st32(kWndClass + 36, kClassName);
  call(kRegisterClass, {kWndClass});
  // WS_OVERLAPPEDWINDOW | WS_VISIBLE at CW_USEDEFAULT.
  const u32 hwnd = call(kCreateWindow, {0, kClassName, kWindowTitle, 0x10CF0000, 0x80000000, 0x80000000,
                                        0x80000000, 0x80000000, 0, 0, kExeBase, 0});
  r.st32(kWindowHandle, hwnd);
  // Ends the checking: messages that arrive from here on are handled but no longer compared.
  r.st32(kCreated, 1);
  // A sequence that stops early breaks no rule in the window procedure, so the total is checked
  // here.
  if (r.ld32(kCreationCount) != kCreationSize) r.st32(kCreationMask, r.ld32(kCreationMask) | kFailCreationCount);
  // Started only after the window handle is stored, because the worker posts to it. Closing the
  // thread handle at once does not stop the thread.
  call(close, {call(create_thread, {0, 0, kWindowWorker, 0, 0, 0})});
  while (call(kGetMessage, {kMsg, 0, 0, 0}) != 0) call(kDispatchMessage, {kMsg});
  // The wParam of the WM_QUIT that ended the loop, which is the code given to PostQuitMessage.
  r.eax = r.ld32(kMsg + 8);
  return kit::ret(r);
}

// Checks each message against kCreation until kCreated is set, then handles it. Closing goes
// through DestroyWindow, whose WM_DESTROY enters this function again and posts the exit code: 42,
// or 100 plus the failure bits.
u32 f_401C00(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kWindowProc};
  const u32 hwnd = r.ld32(r.esp + 4), message = r.ld32(r.esp + 8), wParam = r.ld32(r.esp + 12),
            lParam = r.ld32(r.esp + 16);
  if (!r.ld32(kCreated)) {
    const u32 n = r.ld32(kCreationCount);
    // The count, and the mask further down, are stored before any call, since DefWindowProcA can
    // send further messages into this function.
    r.st32(kCreationCount, n + 1);
    u32 mask = r.ld32(kCreationMask);
    // The range test comes first, so an extra message never indexes past the end of kCreation.
    if (n >= kCreationSize || kCreation[n].message != message) {
      mask |= kFailCreationOrder;
    } else {
      const Expected& e = kCreation[n];
      // The thread id is read from offset 0x24 of the thread block at fs_base.
      const bool lparam_ok = e.lParam == kCreateStruct  ? lParam != 0
                             : e.lParam == kThisThreadId ? lParam == r.ld32(c->fs_base + 0x24)
                                                         : lParam == e.lParam;
      if (wParam != e.wParam || !lparam_ok) mask |= kFailCreationParams;
    }
    r.st32(kCreationMask, mask);
  }
  u32 result = 0;
  if (message == kWmClose) {
    call(kDestroyWindow, {hwnd});
  } else if (message == kWmDestroy) {
    const u32 mask = r.ld32(kCreationMask);
    call(kPostQuitMessage, {mask ? 100 + mask : 42});
  } else {
    result = call(kDefWindowProc, {hwnd, message, wParam, lParam});
  }
  r.eax = result;
  return kit::ret(r, 16);
}

u32 f_401D00(Ctx* c) {
  kit::Regs r(c);
  Importer call{r, kWindowWorker};
  // The parameter f_401700 expects and pops with its RET 4.
  r.push(0);
  // Returns to + 0x08, apart from the + 0x10 of the Importer's first call. The result is not
  // looked at, so the window is closed even if the gate read failed.
  kit::call(r, kWindowWorker + 0x08, f_401700);
  call(kPostMessage, {r.ld32(kWindowHandle), kWmClose, 0, 0});
  r.eax = 0;
  return kit::ret(r, 4);
}

// The DLL's entry point. On process attach (reason 1) it follows the thread block's TLS array to
// this module's block and saves the first word for f_10001300 to check. It returns 1, as a 0 on
// attach would fail the load.
u32 f_10001000(Ctx* c) {
  kit::Regs r(c);
  if (r.ld32(r.esp + 8) == 1) {
    const u32 slots = r.ld32(c->fs_base + 0x2C);
    const u32 block = r.ld32(slots + 4 * r.ld32(kDllTlsIndex));
    r.st32(kDllTlsSeen, r.ld32(block));
    r.st32(kDllAttached, 1);
  }
  r.eax = 1;
  return kit::ret(r, 12);
}

u32 f_10001100(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(r.esp + 4) + r.ld32(r.esp + 8);
  return kit::ret(r, 8);
}

// Exported without a name; the executable imports it as ordinal 2.
u32 f_10001200(Ctx* c) {
  kit::Regs r(c);
  r.eax = 3 * r.ld32(r.esp + 4);
  return kit::ret(r, 4);
}

// Gives 1 only if the attach call ran earlier and its TLS block began with the template's value.
u32 f_10001300(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(kDllAttached) == 1 && r.ld32(kDllTlsSeen) == kDllTlsValue;
  return kit::ret(r);
}

}  // namespace

// Lets guest addresses lead to host functions. Thread and window procedures need rows too, because
// they are handed to the system as guest addresses; thread_result has none, being called only from
// host code.
extern const TableRow table[] = {
    {kEntry, f_401000},          {kBreakEntry, f_401008},  {kSpinEntry, f_401100},
    {kSaveEntry, f_401200},      {kExitProcessEntry, f_401300}, {kThreadEntry, f_401400},
    {kWorker, f_401500},         {kGateEntry, f_401600},   {kGateWorker, f_401700},
    {kHostCrashEntry, f_401780}, {kSoundEntry, f_4017C0},   {kWindowEntry, f_401B00},
    {kNetEntry, f_401E00},       {kD3d9Entry, f_401F80},
    {kWindowProc, f_401C00},     {kWindowWorker, f_401D00},
    {kDllMain, f_10001000},      {kSampleAdd, f_10001100}, {kTriple, f_10001200},
    {kSampleStatus, f_10001300},
};
extern const u32 table_size = sizeof table / sizeof table[0];
// C++ has no zero-length arrays, so one empty row stands here and resume_size keeps it out of use.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
