// A working DLL whose exports do not include the uninstall entry: rundll32 would show "Missing
// entry" for it.
#include <windows.h>

extern "C" __declspec(dllexport) void CALLBACK DLLOnUninstallKeepAll(HWND, HINSTANCE, LPSTR, int) {}
