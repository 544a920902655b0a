/* Compiled with the mingw-w64 i686 compiler against its own DirectSound headers, to assembly only and with
   optimisation, so that the identifiers' bytes fold to constants. Every fact comes out as one comment line:
     # size <record> <bytes>
     # offset <record> <field> <bytes>
     # iid <name> <byte index> <byte>      the identifier's bytes in memory order */
#define DIRECTSOUND_VERSION 0x0800
#define INITGUID
#include <stddef.h>
#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include "dsound_lists.h"

#define SIZE(OURS, R) __asm__ volatile("# size " #R " %c0" ::"i"(sizeof(R)));
#define OFFSET(OURS, R, OURS_FIELD, F) __asm__ volatile("# offset " #R " " #F " %c0" ::"i"(offsetof(R, F)));
#define IID_BYTE(N, I) __asm__ volatile("# iid " #N " " #I " %c0" ::"i"((int)((const unsigned char*)&N)[I]));
#define IID(OURS, N)                                                                                    \
  IID_BYTE(N, 0) IID_BYTE(N, 1) IID_BYTE(N, 2) IID_BYTE(N, 3) IID_BYTE(N, 4) IID_BYTE(N, 5)              \
  IID_BYTE(N, 6) IID_BYTE(N, 7) IID_BYTE(N, 8) IID_BYTE(N, 9) IID_BYTE(N, 10) IID_BYTE(N, 11)            \
  IID_BYTE(N, 12) IID_BYTE(N, 13) IID_BYTE(N, 14) IID_BYTE(N, 15)

void dsound_probe(void) {
  DSOUND_RECORDS(SIZE)
  DSOUND_FIELDS(OFFSET)
  DSOUND_IIDS(IID)
}
