/* Small Windows programs for the tests that run games under a real Wine.
 * One source, built by MinGW once per behaviour (WINGAME_<behaviour>):
 *   RUN      runs until a file named "stop" appears in its working folder
 *            (or ten minutes passed);
 *   EXIT3    ends at once with exit code 3;
 *   FAULT    writes to address 0x10 (an access violation);
 *   MISSING  imports a function of a DLL that does not exist;
 *   WINDOW   opens a window titled "Wingame Window" and runs until it is
 *            closed or "stop" appears;
 *   HANDLER  writes its command line to "handled.txt" beside itself (a URL
 *            protocol handler's stand-in) and ends;
 *   PARENT   starts "bin\webhelper.exe" beside itself (a game's helper
 *            process), then runs as RUN does and ends with exit code 7;
 *   STUB     starts "data\client.exe" beside itself in its own working
 *            folder and ends at once (a launcher stub). */
#include <windows.h>

#if defined(WINGAME_MISSING)
__declspec(dllimport) int vm_absent(void);
#endif

/* A guard against a test that dies before it asks for the stop: after ten
 * minutes, far above any test's time, the program ends by itself, so it
 * never holds the test runner's output open for ever. */
static int stopAsked(void) {
  static ULONGLONG started;
  if (started == 0) started = GetTickCount64();
  return GetFileAttributesA("stop") != INVALID_FILE_ATTRIBUTES ||
         GetTickCount64() - started > 10 * 60 * 1000;
}

#if defined(WINGAME_PARENT) || defined(WINGAME_STUB)
/* Starts the program at `rel` (a path below this program's folder); 0 when
 * it could not be started. */
static int startBeside(const char* rel) {
  char cmd[MAX_PATH + 64];
  DWORD n = GetModuleFileNameA(NULL, cmd, MAX_PATH);
  while (n > 0 && cmd[n - 1] != '\\') --n;
  lstrcpyA(cmd + n, rel);
  STARTUPINFOA si = {0};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}
#endif

#if defined(WINGAME_WINDOW)
static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}
#endif

int main(void) {
#if defined(WINGAME_RUN)
  while (!stopAsked()) Sleep(20);
  return 0;
#elif defined(WINGAME_EXIT3)
  return 3;
#elif defined(WINGAME_FAULT)
  *(volatile int*)0x10 = 1;
  return 0;
#elif defined(WINGAME_MISSING)
  return vm_absent();
#elif defined(WINGAME_WINDOW)
  WNDCLASSA wc = {0};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "WingameWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowA("WingameWindow", "Wingame Window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                         10, 320, 200, NULL, NULL, wc.hInstance, NULL);
  if (!w) return 2;
  SetTimer(w, 1, 50, NULL);
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0) > 0) {
    if (m.message == WM_TIMER && stopAsked()) DestroyWindow(w);
    DispatchMessageA(&m);
  }
  return 0;
#elif defined(WINGAME_HANDLER)
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
  while (n > 0 && self[n - 1] != '\\') --n;
  lstrcpyA(self + n, "handled.txt");
  HANDLE f = CreateFileA(self, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 2;
  const char* line = GetCommandLineA();
  DWORD wrote = 0;
  WriteFile(f, line, lstrlenA(line), &wrote, NULL);
  CloseHandle(f);
  return 0;
#elif defined(WINGAME_PARENT)
  if (!startBeside("bin\\webhelper.exe")) return 9;
  while (!stopAsked()) Sleep(20);
  return 7;
#elif defined(WINGAME_STUB)
  return startBeside("data\\client.exe") ? 0 : 9;
#else
#error "no behaviour chosen"
#endif
}
