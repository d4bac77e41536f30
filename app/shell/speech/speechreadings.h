/*
 * A fixed table of Japanese words, nearly all with a kana or romaji reading, that
 * sanitizeForSpeech() walks from the first row to the last when the text holds kana or an
 * ideograph.
 */
#pragma once

#include <array>
#include <utility>

#include <QStringView>

// Japanese words and the readings spoken in their place, applied in this
// order; later rows also rewrite readings that earlier rows put in.
namespace SpeechReadings
{
    // The size must equal the number of rows, since missing rows would become pairs with an empty
    // search word. Rows chain: 食べない first becomes たべない (tabenai), then the ない row turns that into
    // たべ nai (tabenai).
    inline constexpr std::array<std::pair<QStringView, QStringView>, 32> kTable = {{
        {u"患者", u"かんじゃ (kanja)"},
        {u"病院", u"びょういん (byouin)"},
        {u"医者", u"いしゃ (isha)"},
        {u"医師", u"いし (ishi)"},
        {u"先生", u"せんせい (sensei)"},
        {u"薬", u"くすり (kusuri)"},
        {u"抗生物質", u"こうせいぶっしつ (kouseibusshitsu)"},
        {u"食べない", u"たべない (tabenai)"},
        {u"食べません", u"たべません (tabemasen)"},
        {u"食べる", u"たべる (taberu)"},
        {u"飲まない", u"のまない (nomanai)"},
        {u"飲む", u"のむ (nomu)"},
        {u"ペニシリン", u"penishirin"},
        {u"ピネキシル", u"penishirin"},
        {u"アレルギー", u"arerugii"},
        {u"ありません", u"arimasen"},
        {u"ない", u"nai"},
        {u"お手洗い", u"おてあらい (otearai)"},
        {u"駅", u"えき (eki)"},
        {u"電車", u"でんしゃ (densha)"},
        {u"空港", u"くうこう (kuukou)"},
        {u"水", u"みず (mizu)"},
        {u"日本語", u"にほんご (nihongo)"},
        {u"英語", u"えいご (eigo)"},
        {u"私", u"わたし (watashi)"},
        {u"今日", u"きょう (kyou)"},
        {u"明日", u"あした (ashita)"},
        {u"昨日", u"きのう (kinou)"},
        {u"時間", u"じかん (jikan)"},
        {u"元気", u"げんき (genki)"},
        {u"助けて", u"たすけて (tasukete)"},
        {u"感謝", u"かんしゃ (kansha)"},
    }};
}
