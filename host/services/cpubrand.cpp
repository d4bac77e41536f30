/*
 * Turns the raw processor brand bytes into display text, cutting and trimming before decoding.
 */
#include "cpubrand.h"

#include "statisticstexts.h"

QString NormalizeCpuBrand(const QByteArray &raw)
{
    // Without a NUL the whole array is kept; "ABC\0xyz" becomes "ABC", so padding after the
    // terminator never reaches the text.
    QByteArray text = raw.left(raw.indexOf('\0') < 0 ? raw.size() : raw.indexOf('\0'));
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    text = text.mid(begin, end - begin);
    if (text.isEmpty())
        return QString::fromLatin1(StatisticsTexts::CpuBrandFallback);
    return QString::fromUtf8(text);
}

QString ReadCpuBrand(const ICpuInfo &cpu)
{
    return NormalizeCpuBrand(cpu.ReadRawBrand());
}
