#pragma once

#include <stdexcept>

#include <QString>

// A benchmark run that did not get a record: the library or an export is
// missing, or the output could not be read. The text is shown to the user.
class SpikeRunError : public std::runtime_error
{
public:
    explicit SpikeRunError(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }

    QString text() const { return QString::fromStdString(what()); }
};
