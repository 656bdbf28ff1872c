// A test helper for Windows: holds a file open for no sharing at all, as a
// program that locks its document does, so that the tests can see what
// the programs say about a locked file.
//   holdfile FILE MARK
// FILE is opened and then MARK created; the file is held until MARK is
// removed (or 60 s have passed). Exit status 0, or 1 when FILE cannot be
// opened.
#include <windows.h>

#include <string>

namespace {

std::wstring Wide(const char *Text) {
  std::wstring Out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0)),
                   L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text, -1, &Out[0], static_cast<int>(Out.size()));
  return Out;
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc != 3)
    return 2;
  HANDLE File = CreateFileW(Wide(Argv[1]).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE)
    return 1;
  const std::wstring Mark = Wide(Argv[2]);
  HANDLE Made = CreateFileW(Mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Made != INVALID_HANDLE_VALUE)
    CloseHandle(Made);
  for (int Waited = 0; Waited < 60000; Waited += 20) {
    if (GetFileAttributesW(Mark.c_str()) == INVALID_FILE_ATTRIBUTES)
      break;
    Sleep(20);
  }
  CloseHandle(File);
  return 0;
}
