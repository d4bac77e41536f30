#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reading a data file that anyone with access to the data folder may have
// planted: only a regular file is read, it is opened without blocking (a FIFO
// or a device is refused, never waited on), and no more than a cap is read.

enum class FileRefusal
{
    None,
    Missing,    // nothing at the path
    Link,       // a symbolic link, where links are refused
    NotRegular, // a folder, FIFO, socket or device (or a link to one)
    TooLarge,   // above the cap
    Unreadable, // exists but cannot be opened or read
};

enum class LinkRule
{
    Follow, // a link to a regular file is read
    Refuse, // the path itself must be the regular file
};

struct RegularFileRead
{
    QByteArray bytes;
    FileRefusal refusal = FileRefusal::None;
    QString reason; // for a refusal other than Missing: what is wrong, as a short text

    bool isRead() const { return refusal == FileRefusal::None; }
    bool isMissing() const { return refusal == FileRefusal::Missing; }
};

RegularFileRead readRegularFile(const QString &path, qint64 maxBytes, LinkRule links = LinkRule::Follow);

// The moments of a read at which someone else may change what stands at the
// path: after it was judged and before it is opened, and after it was opened
// and measured, before its bytes are read.
enum class ReadMoment
{
    Judged,
    Opened,
};
// Called at both moments of every read from then on, with the path; an empty
// function removes it. For tests that change the file exactly there.
void setRegularFileReadSeam(std::function<void(ReadMoment, const QString &)> seam);

// The file permissions the UI gives what it creates in the data folder: this
// account only.
inline constexpr unsigned kPrivateFileMode = 0600;

// Opens `path` for writing as a regular file of this account (created 0600
// when missing, its mode set to 0600 when not), without following a link
// at the path and without blocking on a FIFO. With `truncate` the file is
// emptied. Returns the descriptor, or nothing and the reason in `error`.
std::optional<int> openPrivateRegularFileForWriting(const QString &path, bool truncate, QString *error);

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY with O_APPEND and
// O_CREAT), never following a link at the path nor waiting on a FIFO; nothing
// unless a regular file stands there. A new file is made 0600.
std::optional<int> openRegularFileDescriptor(const QString &path, int flags);

// Writes all of `bytes`, going on after a short write or an interrupt.
bool writeAllBytes(int fd, const QByteArray &bytes);

// lstat's view of `path`: nothing when there is nothing; otherwise whether it
// is a regular file (not a link), and its size.
struct PathKind
{
    bool regular = false;
    qint64 size = 0;
};
std::optional<PathKind> inspectPath(const QString &path);

// Renames `path` (whatever stands there; a link is moved, not its target) to
// `path` + "." + `tag`, or with "-2", "-3", ... appended when that name is
// taken: an existing file is never replaced. The new path, or nothing when
// the rename failed.
std::optional<QString> moveAside(const QString &path, const QString &tag);

// Makes every missing folder of `path` with mode 0700; true when `path` is a
// folder afterwards.
bool makePrivateFolder(const QString &path);
