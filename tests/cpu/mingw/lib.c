/* mgwlib.dll: a stdcall export with its decorated name, an export by ordinal only and a forwarder (lib.def). */
int __stdcall DllMain(void* instance, unsigned reason, void* reserved) {
  (void)instance;
  (void)reserved;
  return reason != 0;
}

int __stdcall Add(int a, int b) { return a + b; }

int Hidden(void) { return 7; }
