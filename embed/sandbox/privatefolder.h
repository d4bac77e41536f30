#pragma once

#include <QString>

// Folders only this account may change: the sandbox holds the diagnostics log
// and, read by the UI, command files, so a folder someone else made first (on a
// shared disk) or opened up must not be used.

enum class FolderCheck
{
    Trusted,    // a real folder (not a link), ours, with no group or other write
    Missing,    // it does not exist and could not be made (for example no drive)
    Refused,    // it exists but is not trusted; see the reason
};

struct FolderVerdict
{
    FolderCheck check = FolderCheck::Missing;
    QString reason;   // for Refused: what is wrong with it
};

// Makes `path` (mode 0700) when it is missing, its parent must exist; then
// judges what is there without following a symbolic link.
FolderVerdict MakeTrustedFolder(const QString &path);
// The same judgement of what stands at `path`, making nothing (Missing when
// nothing does).
FolderVerdict JudgeFolder(const QString &path);

// Makes every missing folder of `path` with mode 0700 (what exists is left
// as it is); true when `path` is a folder afterwards.
bool MakePrivatePath(const QString &path);
