#pragma once

#include <optional>

#include <QSettings>
#include <QString>

// The host's own small settings store, an INI file, holding what a Windows
// host keeps in the user's registry: the light-theme choice. Missing or malformed values read as absent.
class HostSettings
{
    Q_DISABLE_COPY_MOVE(HostSettings)

public:
    explicit HostSettings(const QString &filePath);

    // $XDG_CONFIG_HOME/corvane/corvane_os.ini (or its ~/.config default).
    static QString DefaultFilePath();

    // A whole decimal 32-bit number, nothing else.
    std::optional<qint32> ReadInt32(const QString &key) const;
    std::optional<QString> ReadString(const QString &key) const;

    QString FilePath() const { return m_settings.fileName(); }

private:
    mutable QSettings m_settings;
};
