#include "shell/speech/speechsanitizer.h"

#include <QRegularExpression>

#include "shell/chat/assistanttext.h"
#include "shell/speech/speechreadings.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    // PCRE2 through QRegularExpression: its lazy repetition does not recurse,
    // so a 200 KB unclosed code fence is safe. \z is the end of the whole
    // text ($ would also match before a final line feed).
    struct Patterns
    {
        QRegularExpression codeFence{u"```[\\s\\S]*?(?:```|\\z)"_s};
        QRegularExpression cubeRoot{u"\\\\sqrt\\[3\\]\\{([^}]+)\\}"_s};
        QRegularExpression indexedRoot{u"\\\\sqrt\\[([^\\]]+)\\]\\{([^}]+)\\}"_s};
        QRegularExpression squareRoot{u"\\\\sqrt\\{([^}]+)\\}"_s};
        QRegularExpression textCommand{u"\\\\text\\{([^}]+)\\}"_s};
        QRegularExpression anyCommand{u"\\\\[a-zA-Z]+"_s};
        QRegularExpression brace{u"[{}]"_s};
        QRegularExpression kanaOrIdeograph{u"[\\x{3040}-\\x{30FF}\\x{4E00}-\\x{9FFF}]"_s};
        // Unicode whitespace, not only ASCII.
        QRegularExpression whitespaceRun{u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption};
    };

    const Patterns &patterns()
    {
        static const Patterns compiled;
        return compiled;
    }

    struct PlainReplacement
    {
        QStringView from;
        QStringView to;
    };

    // In this order: the math delimiters go before the commands they look like.
    constexpr PlainReplacement kPlainReplacements[] = {
        {u"\\[", u" "},
        {u"\\]", u" "},
        {u"\\(", u" "},
        {u"\\)", u" "},
        {u"\\approx", u" is approximately "},
        {u"\u2248", u" is approximately "},
        {u"\\times", u" times "},
        {u"\\;", u" "},
        {u"\\,", u" "},
        {u"**", u""},
        {u"`", u""},
    };

    // A cut inside a surrogate pair would send a lone surrogate to the host.
    QString cutToSpokenLength(const QString &text)
    {
        if (text.size() <= kMaxSpokenUnits)
            return text;
        qsizetype length = kMaxSpokenUnits;
        if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
            --length;
        return text.left(length);
    }
}

QString sanitizeForSpeech(const QString &answer)
{
    QString text = splitCortexAndFinal(answer).finalProse.trimmed();
    if (text.isEmpty())
        return {};

    const Patterns &re = patterns();
    text.replace(re.codeFence, u" The complete code is ready on screen. "_s);
    text.replace(re.cubeRoot, u" the cube root of \\1 "_s);
    text.replace(re.indexedRoot, u" the \\1th root of \\2 "_s);
    text.replace(re.squareRoot, u" the square root of \\1 "_s);
    text.replace(re.textCommand, u" \\1 "_s);
    for (const PlainReplacement &plain : kPlainReplacements)
        text.replace(plain.from.toString(), plain.to.toString());
    text.replace(re.anyCommand, u" "_s);
    text.replace(re.brace, u" "_s);

    if (text.contains(re.kanaOrIdeograph))
    {
        for (const auto &[word, reading] : SpeechReadings::kTable)
            text.replace(word.toString(), u' ' + reading.toString() + u' ');
    }

    text.replace(re.whitespaceRun, u" "_s);
    return cutToSpokenLength(text.trimmed());
}
