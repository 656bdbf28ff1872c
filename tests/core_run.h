// Runs the converter's core in the test's own process, on input that
// StartInput has been given, as the converter does after opening its data
// file: the lines it prints, the status it ends with, and the image it
// would write. The end of a run (which would end the process) comes back
// as an exception.
#ifndef CORE_RUN_H
#define CORE_RUN_H

#include "appdbvem.h"

#include <cstdint>
#include <string>
#include <vector>

struct CoreRun {
  std::vector<std::string> Lines;
  int Status = -1;
  std::vector<std::uint8_t> Image; // only when the data converts
};

namespace core_run {
struct Ended {
  int Status;
};
inline CoreRun *&Current() {
  static CoreRun *Run = nullptr;
  return Run;
}
inline void KeepLine(const char *Line) { Current()->Lines.emplace_back(Line); }
inline void End(int Status) { throw Ended{Status}; }
} // namespace core_run

// Reads the started input to its end or to the run's end; the hooks it sets
// are cleared again, those the caller set (FactSink) are left to it.
inline CoreRun ConvertStartedInput() {
  CoreRun Run;
  core_run::Current() = &Run;
  MessageHook = core_run::KeepLine;
  EndRunHook = core_run::End;
  try {
    ParseDataFile();
    if (Errors != 0)
      FailRun(1, 1);
    std::uint8_t Image[FlashImageSize];
    BuildFlashImage(Image);
    Run.Image.assign(Image, Image + FlashImageSize);
    Run.Status = 0;
  } catch (const core_run::Ended &End) {
    Run.Status = End.Status;
  }
  MessageHook = nullptr;
  EndRunHook = nullptr;
  core_run::Current() = nullptr;
  return Run;
}

#endif
