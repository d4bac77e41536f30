#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>

// What a test plants where the UI expects one of its data files.
enum class PlantedPath
{
    Fifo,          // a named pipe: an ordinary open waits for a writer
    LinkToDevZero, // endless bytes
    Folder,
    LinkTo,        // a link to `target`
    DanglingLink,  // a link to `target`, which does not exist
    SparseFile,    // `head`, then holes up to `size` bytes
};

// Puts `form` at `path`; false when it could not.
inline bool plantPath(PlantedPath form, const QString &path, const QString &target = {}, qint64 size = 0,
                      const QByteArray &head = {})
{
    switch (form)
    {
    case PlantedPath::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case PlantedPath::LinkToDevZero:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case PlantedPath::Folder:
        return QDir().mkdir(path);
    case PlantedPath::LinkTo:
    case PlantedPath::DanglingLink:
        return QFile::link(target, path);
    case PlantedPath::SparseFile:
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(head) == head.size() && file.resize(size);
    }
    }
    return false;
}
