// Reading, writing, the file pointer, sizes, times and attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "host/kernel32/k32_sync.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"
#include "tests/host/kernel32/k32_file_fixture.h"

namespace k32_file_test {
namespace {

namespace fs = std::filesystem;
using namespace qelt::host;

class K32FileIo : public FileTest {
 protected:
  K32FileIo() {
    std::string bytes;
    // The byte at offset n is letter n % 26, so a test can tell where a read began: offset 90
    // gives 12, the letter M.
    for (int i = 0; i < 100; ++i) bytes += char('A' + i % 26);
    game_file("hundred.bin", bytes);
  }
  u32 ld(Guest& g, u32 a) { return recomp::ld32(g.thread().ctx, a); }
  void st(Guest& g, u32 a, u32 v) { recomp::st32(g.thread().ctx, a, v); }
  // A 20-byte OVERLAPPED with Internal and InternalHigh preset to catch missing writes.
  u32 overlapped(Guest& g, u64 offset, u32 event) {
    u32 ov = guest_alloc(20);
    st(g, ov, 0x55);
    st(g, ov + 4, 0x55);
    // The offset is stored low word first, at 8 and 12, with the event at 16. An offset of 500
    // becomes the words 500 and 0.
    st(g, ov + 8, u32(offset));
    st(g, ov + 12, u32(offset >> 32));
    st(g, ov + 16, event);
    return ov;
  }
  // A move of 0 from the current position (method 1) returns the position without changing it.
  u32 pos(Guest& g, u32 h) { return g.call("SetFilePointer", {h, 0, 0, 1}); }
};

TEST_F(K32FileIo, ReadsAndWritesAtTheFilePosition) {
  Guest g;
  u32 h = open(g, "out.txt", kRead | kWrite, kCreateAlways);
  u32 buf = guest_alloc(64);
  std::memcpy(host(buf), "hello world", 11);
  EXPECT_EQ(g.call("WriteFile", {h, buf, 11, g.word_at(), 0}), 1u);
  EXPECT_EQ(g.word(), 11u);
  EXPECT_EQ(pos(g, h), 11u);
  EXPECT_EQ(g.call("SetFilePointer", {h, 6, 0, 0}), 6u);
  // Clearing the buffer gives the text read back its terminator, which the file does not hold.
  std::memset(host(buf), 0, 64);
  EXPECT_EQ(g.call("ReadFile", {h, buf, 64, g.word_at(), 0}), 1u);
  // The file has 11 bytes and the position is 6, so 5 are left and the count is less than the 64
  // asked for.
  EXPECT_EQ(g.word(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(host(buf))), "world");
  EXPECT_EQ(g.call("ReadFile", {h, buf, 64, g.word_at(), 0}), 1u);  // at the end
  EXPECT_EQ(g.word(), 0u);
  g.call("CloseHandle", {h});
  EXPECT_EQ(read_file(overlay() + "/out.txt"), "hello world");
}

TEST_F(K32FileIo, OverlappedReadAtAnOffsetLeavesThePosition) {
  Guest g;
  u32 h = open(g, "hundred.bin", kRead, kOpenExisting);
  u32 event = g.call("CreateEventA", {0, 1, 0, 0});
  // The lowest bit of the event handle is set on purpose: the transfer must still find the event
  // and signal it.
  u32 ov = overlapped(g, 90, event | 1);
  u32 buf = guest_alloc(100);
  EXPECT_EQ(g.call("ReadFile", {h, buf, 100, g.word_at(), ov}), 1u);
  // Only 10 of the 100 bytes lie after offset 90. The same count goes to the caller's word and to
  // InternalHigh, while Internal becomes 0.
  EXPECT_EQ(g.word(), 10u);
  EXPECT_EQ(ld(g, ov), 0u);
  EXPECT_EQ(ld(g, ov + 4), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(host(buf)), 10), "MNOPQRSTUV");
  // A positioned read takes its offset from the OVERLAPPED and must not move the handle's own
  // position.
  EXPECT_EQ(pos(g, h), 0u);
  // A zero timeout only tests the event, which the finished read must already have signalled.
  EXPECT_EQ(g.call("WaitForSingleObject", {event, 0}), 0u);
  u32 count = guest_alloc(4);
  EXPECT_EQ(g.call("GetOverlappedResult", {h, ov, count, 0}), 1u);
  EXPECT_EQ(ld(g, count), 10u);

  // Offset 500 is beyond the 100 bytes. The read still succeeds and reports 0 bytes, as it does at
  // the end of the file.
  u32 past = overlapped(g, 500, 0);
  EXPECT_EQ(g.call("ReadFile", {h, buf, 10, g.word_at(), past}), 1u);
  EXPECT_EQ(g.word(), 0u);
}

TEST_F(K32FileIo, OverlappedWritePastTheEndFillsWithZeros) {
  Guest g;
  u32 h = open(g, "sparse.bin", kWrite, kCreateNew);
  u32 buf = guest_alloc(4);
  std::memcpy(host(buf), "end!", 4);
  // The new file is empty, so the 1000 bytes before the text must read as zeros, 1004 in all. The
  // null count pointer is accepted.
  EXPECT_EQ(g.call("WriteFile", {h, buf, 4, 0, overlapped(g, 1000, 0)}), 1u);
  g.call("CloseHandle", {h});
  EXPECT_EQ(read_file(overlay() + "/sparse.bin"), std::string(1000, '\0') + "end!");
}

TEST_F(K32FileIo, OverlappedCompletionWakesAGuestWaiter) {
  Guest g;
  u32 h = open(g, "hundred.bin", kRead, kOpenExisting);
  u32 event = g.call("CreateEventA", {0, 0, 0, 0});
  // The waiter gets a Guest of its own on its own thread, because its call blocks until the read
  // completes.
  std::thread waiter([&] {
    Guest w;
    EXPECT_EQ(w.call("WaitForSingleObject", {event, kInfinite}), 0u);
  });
  // The object is held so that its waiter count can be watched. The read starts only once the
  // count is 1, so the completion has to wake a sleeping thread and not merely leave the event set
  // for a later wait.
  std::shared_ptr<KObj> ev = g_host->get(event);
  while (ev->waiter_count.load() != 1) std::this_thread::yield();
  u32 buf = guest_alloc(100);
  EXPECT_EQ(g.call("ReadFile", {h, buf, 50, 0, overlapped(g, 0, event)}), 1u);
  waiter.join();
  EXPECT_EQ(ev->signalled.load(), 0);  // the auto-reset event was taken by the wait
}

TEST_F(K32FileIo, FailedTransfersTouchNothing) {
  Guest g;
  u32 h = open(g, "hundred.bin", kRead, kOpenExisting);
  u32 event = g.call("CreateEventA", {0, 1, 0, 0});
  u32 ov = overlapped(g, 0, event);
  // The count starts at 77 and InternalHigh at 0x55. Both must be unchanged after the two
  // failures, and the event unsignalled, so a guest cannot take a failed transfer for a finished
  // one.
  st(g, g.word_at(), 77);
  u32 buf = guest_alloc(16);
  EXPECT_EQ(g.call("WriteFile", {h, buf, 4, g.word_at(), ov}), 0u);  // read-only descriptor
  EXPECT_EQ(g.last_error(), ERROR_GEN_FAILURE);
  EXPECT_EQ(g.call("ReadFile", {0x4444, buf, 4, g.word_at(), ov}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(g.word(), 77u);
  EXPECT_EQ(ld(g, ov + 4), 0x55u);
  EXPECT_EQ(g.call("WaitForSingleObject", {event, 0}), kWaitTimeout);
  // A buffer that runs past the end of the guest window.
  EXPECT_EQ(g.call("ReadFile", {h, 0xFFFFFFF0, 100, g.word_at(), 0}), 0u);
  // From 0xFFFFFFF0 only 16 bytes remain below 4 GiB, so 100 do not fit. The call fails before the
  // file position moves.
  EXPECT_EQ(g.last_error(), ERROR_NOACCESS);
  EXPECT_EQ(pos(g, h), 0u);
  // A positioned transfer on a descriptor that cannot seek.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe has no position, so the read at the OVERLAPPED's offset fails, and so does asking for
  // the position.
  u32 ph = g_host->new_handle(std::make_shared<FileObj>(pipe_fds[0], "pipe"));
  EXPECT_EQ(g.call("ReadFile", {ph, buf, 4, 0, ov}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_GEN_FAILURE);
  EXPECT_EQ(g.call("SetFilePointer", {ph, 0, 0, 1}), 0xFFFFFFFFu);
  EXPECT_EQ(g.last_error(), ERROR_NEGATIVE_SEEK);
  close(pipe_fds[1]);
}

TEST_F(K32FileIo, FilePointerCases) {
  Guest g;
  u32 h = open(g, "hundred.bin", kRead, kOpenExisting);
  u32 high = guest_alloc(4);
  // A stale error is set first. The failed seek replaces it, and the first one that succeeds must
  // clear it to 0.
  g.set_last_error(5);
  // Without a high word the distance is a signed 32-bit number, so this is one byte before the
  // start.
  EXPECT_EQ(g.call("SetFilePointer", {h, u32(-1), 0, 0}), 0xFFFFFFFFu);
  EXPECT_EQ(g.last_error(), ERROR_NEGATIVE_SEEK);
  // Method 2 counts from the end, 100 - 10 = 90, and method 1 below from there, 90 - 20 = 70.
  EXPECT_EQ(g.call("SetFilePointer", {h, u32(-10), 0, 2}), 90u);
  EXPECT_EQ(g.last_error(), 0u);
  EXPECT_EQ(g.call("SetFilePointer", {h, u32(-20), 0, 1}), 70u);
  st(g, high, 1);
  // High 1 and low 0 mean 4 GiB, far past the end, which is allowed. The low word returned is 0,
  // and the high word comes back through the pointer.
  EXPECT_EQ(g.call("SetFilePointer", {h, 0, high, 0}), 0u);
  EXPECT_EQ(g.last_error(), 0u);
  EXPECT_EQ(ld(g, high), 1u);
  st(g, high, 0xFFFFFFFF);  // -5 as a 64-bit distance from the current 4 GiB
  // 4294967296 - 5 is 4294967291, or 0xFFFFFFFB with a high word of 0.
  EXPECT_EQ(g.call("SetFilePointer", {h, u32(-5), high, 1}), 0xFFFFFFFBu);
  EXPECT_EQ(ld(g, high), 0u);
  st(g, high, 0xFFFFFFFF);  // before the start: the high word stays
  // 100 - 200 lies before the start, so the call fails and does not write the high word back.
  EXPECT_EQ(g.call("SetFilePointer", {h, u32(-200), high, 2}), 0xFFFFFFFFu);
  EXPECT_EQ(g.last_error(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(ld(g, high), 0xFFFFFFFFu);
  EXPECT_EQ(g.call("SetFilePointer", {0x4444, 0, 0, 0}), 0xFFFFFFFFu);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);

  u32 out = guest_alloc(8);
  // The Ex form takes the distance as two words, low then high, so 0 and 2 mean 8 GiB. The new
  // position is written only on success: the failed move to -1 leaves it alone.
  EXPECT_EQ(g.call("SetFilePointerEx", {h, 0, 2, out, 0}), 1u);
  EXPECT_EQ(recomp::ld64(g.thread().ctx, out), 2ull << 32);
  EXPECT_EQ(g.call("SetFilePointerEx", {h, u32(-1), u32(-1), out, 0}), 0u);
  EXPECT_EQ(recomp::ld64(g.thread().ctx, out), 2ull << 32);
}

TEST_F(K32FileIo, SizesOfLargeFilesAndSetEndOfFile) {
  Guest g;
  u32 h = open(g, "big.bin", kRead | kWrite, kCreateNew);
  u32 high = guest_alloc(4);
  u32 size = guest_alloc(8);
  st(g, high, 1);
  // High 1 and low 0x40000000 are 4 GiB + 1 GiB, a size that needs both words. Setting the end at
  // this position grows the empty file to 5 GiB, and the later one at 10 cuts it down.
  EXPECT_EQ(g.call("SetFilePointer", {h, 0x40000000, high, 0}), 0x40000000u);
  EXPECT_EQ(g.call("SetEndOfFile", {h}), 1u);
  EXPECT_EQ(g.call("GetFileSize", {h, high}), 0x40000000u);
  EXPECT_EQ(ld(g, high), 1u);
  EXPECT_EQ(g.call("GetFileSizeEx", {h, size}), 1u);
  EXPECT_EQ(recomp::ld64(g.thread().ctx, size), 5ull << 30);
  EXPECT_EQ(g.call("SetFilePointer", {h, 10, 0, 0}), 10u);
  EXPECT_EQ(g.call("SetEndOfFile", {h}), 1u);
  EXPECT_EQ(g.call("GetFileSize", {h, 0}), 10u);
  EXPECT_EQ(g.call("GetFileSize", {0x4444, 0}), 0xFFFFFFFFu);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(g.call("GetFileSizeEx", {0x4444, size}), 0u);
  EXPECT_EQ(g.call("SetEndOfFile", {0x4444}), 0u);
  EXPECT_EQ(g.call("FlushFileBuffers", {h}), 1u);
  // Flushing succeeds even for an unknown handle, unlike the size calls above.
  EXPECT_EQ(g.call("FlushFileBuffers", {0x4444}), 1u);
  EXPECT_EQ(g.call("FlushFileBuffers", {0x104}), 1u);
}

TEST_F(K32FileIo, InformationTimesAndAttributes) {
  fs::create_directories(game() + "/Maps");  // before the first look: the game folder never changes
  Guest g;
  std::string path = game() + "/hundred.bin";
  // The access time comes first, then the modification time, each with a fraction of a second. The
  // fractions are dropped: (1000000000 + 11644473600) * 10000000 is 126444736000000000 for both,
  // counted in 100 ns steps from 1601.
  timespec times[2] = {{1000000000, 999}, {1000000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  u32 h = open(g, "hundred.bin", kRead, kOpenExisting);
  u32 info = guest_alloc(52);
  // The filler shows that the fields expected to be 0 are really written.
  std::memset(host(info), 0xAB, 52);
  EXPECT_EQ(g.call("GetFileInformationByHandle", {h, info}), 1u);
  auto ld64 = [&](u32 a) { return recomp::ld64(g.thread().ctx, a); };
  // By handle the file's attribute is 128, while by path, further down, the same file gives 32. A
  // folder gives 16 either way.
  EXPECT_EQ(ld(g, info), 128u);
  EXPECT_EQ(ld64(info + 12), 126444736000000000ull);
  EXPECT_EQ(ld64(info + 20), 126444736000000000ull);
  // The creation time depends on when the test ran, so only its whole seconds can be checked.
  EXPECT_EQ(ld64(info + 4) % 10000000, 0u);
  EXPECT_EQ(ld(g, info + 28), 0u);
  EXPECT_EQ(ld(g, info + 32), 0u);
  EXPECT_EQ(ld(g, info + 36), 100u);
  EXPECT_EQ(ld(g, info + 40), 1u);
  EXPECT_EQ(ld(g, info + 44), 0u);
  EXPECT_EQ(ld(g, info + 48), 0u);

  u32 ft = guest_alloc(24);
  // The null creation pointer is skipped, so the first eight bytes stay zero.
  EXPECT_EQ(g.call("GetFileTime", {h, 0, ft + 8, ft + 16}), 1u);
  EXPECT_EQ(ld64(ft), 0u);
  EXPECT_EQ(ld64(ft + 8), 126444736000000000ull);
  EXPECT_EQ(ld64(ft + 16), 126444736000000000ull);
  EXPECT_EQ(g.call("GetFileTime", {0x4444, ft, 0, 0}), 0u);
  // Setting the times reports success but does not touch the file, as its modification time shows
  // below.
  EXPECT_EQ(g.call("SetFileTime", {h, ft, ft, ft}), 1u);
  EXPECT_EQ(g.call("LockFile", {h, 0, 0, 10, 0}), 1u);
  EXPECT_EQ(g.call("UnlockFile", {h, 0, 0, 10, 0}), 1u);
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1000000000);

  u32 dir = open(g, "Maps", kRead, kOpenExisting, kFileFlagBackupSemantics);
  EXPECT_EQ(g.call("GetFileInformationByHandle", {dir, info}), 1u);
  EXPECT_EQ(ld(g, info), 16u);
  EXPECT_EQ(g.call("GetFileInformationByHandle", {0x4444, info}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);

  fs::create_directories(overlay() + "/Saves");
  write_file(overlay() + "/Saves/one.sav", "s");
  // A successful attribute query leaves the last error alone, so the marker stays until the
  // missing file.
  g.set_last_error(7);
  // Names match in any case, and a file that exists only in the overlay is found as well.
  EXPECT_EQ(g.call("GetFileAttributesA", {g.ansi("C:\\Games\\Qelt\\HUNDRED.BIN")}), 32u);
  EXPECT_EQ(g.call("GetFileAttributesA", {g.ansi("maps")}), 16u);
  EXPECT_EQ(g.call("GetFileAttributesW", {g.wide(u"Saves\\one.sav")}), 32u);
  EXPECT_EQ(g.call("GetFileAttributesA", {g.ansi("C:\\Games\\Qelt")}), 16u);
  EXPECT_EQ(g.last_error(), 7u);
  EXPECT_EQ(g.call("GetFileAttributesA", {g.ansi("missing.txt")}), 0xFFFFFFFFu);
  EXPECT_EQ(g.last_error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(K32FileIo, StandardOutputIsTheHostsStandardOutput) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int saved = dup(1);
  // The pipe takes the place of descriptor 1 before the guest writes, so the text can be read
  // back.
  dup2(pipe_fds[1], 1);
  Guest g;
  u32 buf = guest_alloc(8);
  std::memcpy(host(buf), "to out\n", 7);
  u32 ok = g.call("WriteFile", {0x104, buf, 7, g.word_at(), 0});
  // Descriptor 1 is put back before any check, so that a failure message reaches the real output
  // and not the pipe.
  dup2(saved, 1);
  close(saved);
  // With the last write end closed, the read below returns 0 instead of blocking if nothing was
  // written.
  close(pipe_fds[1]);
  EXPECT_EQ(ok, 1u);
  char got[16] = {};
  EXPECT_EQ(read(pipe_fds[0], got, sizeof got), 7);
  EXPECT_STREQ(got, "to out\n");
  close(pipe_fds[0]);
}

}  // namespace
}  // namespace k32_file_test
