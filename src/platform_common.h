// What the platform layer's files share among themselves; nothing outside
// the layer includes this. platform_common.cpp holds what is the same on
// every system; platform_posix.cpp and platform_windows.cpp the steps of a
// file's replacement that differ, each on the ReplacementType of platform.h.
#ifndef PLATFORM_COMMON_H
#define PLATFORM_COMMON_H

#include "platform.h"

// Readies R for replacing Path: R->Target, and whatever the system needs
// to make the temporary file beside it (POSIX: the directory, opened).
// *NameAt is where in R->TempName the temporary file's own name goes (the
// directory part comes before it where the system names files by path),
// with room for TempOwnNameMax bytes after it. False, with errno set, when
// the directory cannot be used.
Boolean PrepareReplacement(ReplacementType *R, const char *Path, std::size_t *NameAt);
// A number that differs from one call to the next and between processes.
std::uint64_t TempSeed();
// Creates the file R->TempName exclusively (never an existing file, never
// through a link), writable and readable by its owner alone, hidden where
// the system marks files so; its descriptor, or -1 with errno set (EEXIST
// when the name is taken).
int CreateTempFile(ReplacementType *R);
// A stream that writes to the descriptor Fd; null, with errno set, on failure.
std::FILE *TempStream(int Fd);
// Notes what the new file takes on at the end: the old file's attributes
// with KeepAttributes, otherwise those of any new file.
void ChooseAttributes(ReplacementType *R, Boolean KeepAttributes);
// Gives the open temporary file its attributes, where the system gives
// them before the close, and syncs it to the disk.
Boolean SyncTempFile(ReplacementType *R);
// Puts the closed temporary file in place of the target: its attributes,
// where the system gives them after the close, then the rename. False with
// errno set.
Boolean RenameTempFile(ReplacementType *R);
void CloseTempFile(int Fd);
// Removes the temporary file R->TempName (keeping errno is the caller's).
void RemoveTempFile(ReplacementType *R);
// Lets go of what PrepareReplacement took.
void EndReplacement(ReplacementType *R);

// Puts the Length bytes of Text at Resolved + At, with the ending zero;
// false when they do not fit Size bytes.
Boolean PutPath(char *Resolved, std::size_t Size, std::size_t At, const char *Text,
                std::size_t Length);

// Writes ".BASE.XXXXXX" at Name, the X a fresh suffix from Seed. A base
// longer than TempBaseMax bytes is cut short there, never inside a UTF-8
// character, so that a long target name still leaves room for the rest.
enum { TempBaseMax = 200, TempOwnNameMax = 1 + TempBaseMax + 1 + 6 + 1 };
void MakeTempName(char *Name, const char *Base, std::uint64_t Seed);

#endif
