// Reads a JSON array of answers from the file named by its argument and
// writes the speech text of each to standard output, one line each, as the
// hex of its UTF-16 units (little-endian), so that a lone surrogate would show
// as it is; the spoken-text check of the read-aloud test runs over many
// answers this way without the host.
#include <cstdio>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "shell/speech/speechsanitizer.h"

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fputs("usage: e2e-speech-text-filter ANSWERS.json\n", stderr);
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly))
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    QJsonParseError error;
    const QJsonDocument answers = QJsonDocument::fromJson(input.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !answers.isArray())
    {
        std::fprintf(stderr, "%s: not a JSON array of texts\n", argv[1]);
        return 2;
    }
    for (const QJsonValue &answer : answers.array())
    {
        const QString spoken = sanitizeForSpeech(answer.toString());
        QByteArray units;
        for (const QChar unit : spoken)
        {
            units.append(char(unit.unicode() & 0xff));
            units.append(char(unit.unicode() >> 8));
        }
        const QByteArray line = units.toHex() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    return 0;
}
