/* Built as d3dcompiler_42.dll at 0x10000000, so the loader relocates it: absolute pointers to its own data and
   to the address-table slots of its imports (by decorated name, by ordinal, and from kernel32). */
extern void* imp_add __asm__("__imp__Add@8");
extern void* imp_hidden __asm__("__imp__Hidden");
extern void* imp_ticks __asm__("__imp__GetTickCount@0");

__declspec(dllexport) int values[2] = {11, 22};
__declspec(dllexport) int* pointers[2] = {&values[0], &values[1]};
__declspec(dllexport) void** add_slot = &imp_add;
__declspec(dllexport) void** hidden_slot = &imp_hidden;
__declspec(dllexport) void** ticks_slot = &imp_ticks;

int __stdcall DllMain(void* instance, unsigned reason, void* reserved) {
  (void)instance;
  (void)reserved;
  return reason != 0;
}
