/* Compiled with the mingw-w64 i686 compiler against its own Direct3D 9 headers (-S only: nothing
   is linked or run). Every fact the tests compare comes out as one comment line of the assembly:
     # slot <interface> <method> <n>      the method's slot in the C vtable structure
     # size <record> <bytes>              the record's 32-bit size
     # offset <record> <field> <bytes>    a field's 32-bit offset
     # value <name> <n>                   a code, enumerator or flag (signed 32-bit)
   and each method's stdcall argument bytes (this included) as the decoration of a symbol of its
   type: .long _args__<interface>__<method>@<bytes> */
#include <stddef.h>
#include <d3d9.h>

#include "d3d9_lists.h"

#define SLOT(I, M) __asm__ volatile("# slot " #I " " #M " %c0" ::"i"(offsetof(I##Vtbl, M) / sizeof(void*)));
#define SIZE(R) __asm__ volatile("# size " #R " %c0" ::"i"(sizeof(R)));
#define OFFSET(R, F) __asm__ volatile("# offset " #R " " #F " %c0" ::"i"(offsetof(R, F)));
#define HOST_FORM_SIZE(R, C) SIZE(R)
#define PP_OFFSET(F) OFFSET(D3DPRESENT_PARAMETERS, F)
#define VALUE(N) __asm__ volatile("# value " #N " %c0" ::"i"((long)(N)));

#define ARGS_DECL(I, M) extern __typeof__(*((I##Vtbl*)0)->M) args__##I##__##M;
#define ARGS_REF(I, M) (void*)&args__##I##__##M,
D3D9_ALL_METHODS(ARGS_DECL)
void* const d3d9_args[] = {D3D9_ALL_METHODS(ARGS_REF)};

void d3d9_probe(void) {
  D3D9_ALL_METHODS(SLOT)
  D3D9_GUEST_LAYOUT_RECORDS(SIZE)
  D3D9_GUEST_LAYOUT_FIELDS(OFFSET)
  D3D9_HOST_FORM_RECORDS(HOST_FORM_SIZE)
  D3D9_PRESENT_PARAMETERS_FIELDS(PP_OFFSET)
  D3D9_VALUES(VALUE)
}
