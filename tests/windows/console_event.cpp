// console_event COUNT COMMAND_LINE [FILE TEXT]: runs COMMAND_LINE on a
// console of its own and, once its VISA has cleared the instrument (or once
// FILE holds TEXT), sends Ctrl-C to the console COUNT times; then prints the
// program's exit status. The program's output goes where this one's goes. Wine delivers Ctrl-C sent to the whole
// console (group 0) but not Ctrl-Break, and a program in a process group of
// its own ignores Ctrl-C, so this is the one event sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

// Whether the file holds the text (the file read whole, up to 1 MiB).
bool file_holds(const wchar_t* path, const wchar_t* text) {
  static char data[1 << 20];
  char wanted[256];
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, wanted, sizeof wanted, nullptr, nullptr) == 0) {
    return false;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD got = 0;
  const BOOL read = ReadFile(file, data, sizeof data - 1, &got, nullptr);
  CloseHandle(file);
  data[read ? got : 0] = '\0';
  return std::strstr(data, wanted) != nullptr;
}

// This program's own handler, so that it outlives the events. (Ignoring
// them instead would be inherited by the program.)
BOOL WINAPI keep_running(DWORD /*event*/) { return TRUE; }

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 5) {
    std::fputs("usage: console_event COUNT COMMAND_LINE [FILE TEXT]\n", stderr);
    return 2;
  }
  const int count = _wtoi(argv[1]);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  FreeConsole();
  if (!AllocConsole()) {
    std::printf("console_event: no console (error %lu)\n", GetLastError());
    return 2;
  }
  SetConsoleCtrlHandler(keep_running, TRUE);

  wchar_t name[64];
  swprintf(name, 64, L"console_event_ready_%lu", GetCurrentProcessId());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, name);
  char name_text[64];
  std::snprintf(name_text, sizeof name_text, "console_event_ready_%lu", GetCurrentProcessId());
  SetEnvironmentVariableA("ANSWERING_VISA_READY", name_text);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, argv[2], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("console_event: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  HANDLE waits[2] = {ready, process.hProcess};
  bool waited = true;
  if (argc == 5) {
    for (int i = 0; i < 1200 && !(waited = file_holds(argv[3], argv[4])); ++i) {
      if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
        break;
      }
    }
  } else if (count > 0) {
    waited = WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0;
  }
  if (!waited && argc == 5) {
    std::printf("console_event: %ls never held %ls\n", argv[3], argv[4]);
  } else if (!waited) {
    std::printf("console_event: the program never cleared the instrument\n");
  } else {
    // Apart, as a hand presses them: Wine drops an event that comes while
    // the program's handler still runs for the one before. Once the count
    // is sent, a program that should have ended is sent more until it does
    // (one that was sent one only must end by itself).
    int sent = 0;
    for (; sent < count || (count > 1 && sent < 20 && WaitForSingleObject(process.hProcess, 2000) == WAIT_TIMEOUT);
         ++sent) {
      if (sent > 0) {
        Sleep(300);
      }
      if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("console_event: Ctrl-C not sent (error %lu)\n", GetLastError());
      }
    }
    if (sent > count) {
      std::printf("console_event: %d Ctrl-C sent\n", sent);
    }
  }
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    std::printf("console_event: the program did not end\n");
    TerminateProcess(process.hProcess, 99);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::fflush(stderr);
  std::printf("console_event: exit status %lu\n", status);
  return 0;
}
