#pragma once

#include <functional>

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

// Files of the sandbox that other programs read or write: the notepad files,
// the command file and the result file. All are handled as bytes, unchanged.

namespace SandboxFileNames
{
    inline constexpr char Notepad[] = "/corvane_notepad.txt";
    inline constexpr char RawNotepad[] = "/corvane_notepad_raw.txt";
    inline constexpr char CommandFile[] = "/adb_bridge/cmd.json";
    inline constexpr char ResultFile[] = "/adb_bridge/result.json";
}

// A command file larger than this is no command: it is deleted unread.
inline constexpr qint64 CommandFileLimitBytes = 1024 * 1024;

// Replaces the file whole through a temporary file and a rename, so a reader
// never sees half of it; a new file is private to the user. A symbolic link
// at the path is refused (nothing is written), so a planted link cannot
// redirect the write. False when nothing was written.
bool WriteFileAtomically(const QString &path, const QByteArray &bytes);

// Removes the file or link itself, never what a link points to.
bool RemovePlainFile(const QString &path);

// The status of an open file (fstat); true when it could be read.
bool ReadOpenFileStatus(int fd, struct stat &status);
using OpenFileStatus = std::function<bool(int fd, struct stat &status)>;

// The command file's whole content, after which the file is removed with
// `remove` (a file that cannot be removed is handed over again next time).
// Empty, and the file left alone, when it is missing, not a regular file (a
// link, a folder, a pipe), or not the user's own (as `statusOf` reports the
// opened file), or when its folder is not one only the user may change. A
// file over the limit is removed unread and reads as empty. Writers are
// expected to write a temporary file and rename it.
QByteArray TakeCommandFile(const QString &path, const std::function<bool(const QString &)> &remove = RemovePlainFile,
                           const OpenFileStatus &statusOf = ReadOpenFileStatus);
