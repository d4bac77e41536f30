// Tool-call parsing as a table: generated text in, content and calls out.
#include <QTest>

#include <nlohmann/json.hpp>

#include "bridge/toolcallparser.h"

using nlohmann::ordered_json;
using namespace Qt::Literals::StringLiterals;

namespace
{
    // A fixed time handed to the parser, so that the call ids built from it can be compared as
    // whole strings: callObjectShape expects it at the end of call_1_1700000000123.
    constexpr qint64 Now = 1700000000123;
}

// The parses and parameterValues slots run once per row of their _data table; the other two slots
// check what does not fit a "name|arguments" row: the full call object and a very long input.
class TestToolCallParser final : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void parameterValues_data();
    void parameterValues();
    void callObjectShape();
    void longUnclosedBlock();
};

void TestToolCallParser::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("content");
    // Each call as "name|arguments".
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("no block") << "  Just prose.\n" << "Just prose." << QStringList {};
    // An arguments object comes back as compact JSON text with its keys in the order given, while
    // the string arguments of the next row keep their inner blank.
    QTest::newRow("JSON object arguments") << "<tool_call>\n{\"name\": \"ls\", \"arguments\": {\"dir\": \"/tmp\", \"n\": 2}}\n</tool_call>"
                                           << "" << QStringList {R"(ls|{"dir":"/tmp","n":2})"};
    QTest::newRow("string arguments kept as they are") << R"(<tool_call>{"name":"ls","arguments":"{\"dir\": 1}"}</tool_call>)" << ""
                                                       << QStringList {R"(ls|{"dir": 1})"};
    QTest::newRow("parameters instead of arguments") << R"(<tool_call>{"name":"ls","parameters":{"dir":"/"}}</tool_call>)" << ""
                                                     << QStringList {R"(ls|{"dir":"/"})"};
    QTest::newRow("no arguments") << R"(<tool_call>{"name":"now"}</tool_call>)" << "" << QStringList {"now|{}"};
    QTest::newRow("unclosed block at the end") << "Let me look.\n<tool_call>\n{\"name\": \"ls\", \"arguments\": {}}"
                                               << "Let me look." << QStringList {"ls|{}"};
    QTest::newRow("upper-case tags") << R"(<TOOL_CALL>{"name":"ls"}</TOOL_CALL> after)" << "after" << QStringList {"ls|{}"};
    // Only the outer ends of the content are trimmed. The blanks on both sides of a removed block
    // stay, hence two blanks before and after "middle".
    QTest::newRow("prose around two blocks") << "Before <tool_call>{\"name\":\"a\"}</tool_call> middle <tool_call>{\"name\":\"b\"}</tool_call> after"
                                             << "Before  middle  after" << QStringList {"a|{}", "b|{}"};
    // Each parameter gets its type from its text: 3 becomes a number and Paris a string. The line
    // breaks around both values are dropped.
    QTest::newRow("tag form") << "<tool_call>\n<function=get_weather>\n<parameter=city>\nParis\n</parameter>\n<parameter=days>\n3\n</parameter>\n</function>\n</tool_call>"
                              << "" << QStringList {R"(get_weather|{"city":"Paris","days":3})"};
    // The later value 2 replaces 1, but "a" stays ahead of "b". The arguments are compared as
    // text, so a changed key order would fail here.
    QTest::newRow("tag form, repeated key keeps its place") << "<tool_call><function=f><parameter=a>1</parameter><parameter=b>x</parameter><parameter=a>2</parameter></function></tool_call>"
                                                            << "" << QStringList {R"(f|{"a":2,"b":"x"})"};
    QTest::newRow("tag form without parameters") << "<tool_call><function=f></function></tool_call>" << "" << QStringList {"f|{}"};
    QTest::newRow("JSON without a string name falls to the tag form") << R"(<tool_call>{"name": 5} <function=g></function></tool_call>)"
                                                                      << "" << QStringList {"g|{}"};
    QTest::newRow("unusable block vanishes") << "A <tool_call>{broken</tool_call> B" << "A  B" << QStringList {};
    QTest::newRow("empty block dropped") << "A<tool_call>  </tool_call>B" << "AB" << QStringList {};
    // In prose a lone closing tag is removed in lower case only, as the next row shows, although
    // whole blocks match in either case.
    QTest::newRow("stray closing tag in prose") << "Done.</tool_call>" << "Done." << QStringList {};
    QTest::newRow("stray upper-case closing tag stays") << "Done.</TOOL_CALL>" << "Done.</TOOL_CALL>" << QStringList {};
}

void TestToolCallParser::parses()
{
    QFETCH(QString, text);
    QFETCH(QString, content);
    QFETCH(QStringList, calls);

    const ParsedToolCalls parsed = parseOpenAiToolCalls(text, Now);
    QCOMPARE(parsed.content, content);
    QStringList got;
    // Arguments must be a JSON string inside the call, not an object: get<std::string>() throws on
    // any other type.
    for (const ordered_json &call : parsed.toolCalls)
        got.append(QString::fromStdString(call["function"]["name"].get<std::string>() + "|"
                                          + call["function"]["arguments"].get<std::string>()));
    QCOMPARE(got, calls);
}

void TestToolCallParser::parameterValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("json");

    QTest::newRow("integer") << "42" << "42";
    QTest::newRow("negative integer between line breaks") << "\n-7\n" << "-7";
    QTest::newRow("decimal stays text") << "0.5" << R"("0.5")";
    QTest::newRow("booleans and null") << " true " << "true";
    QTest::newRow("false") << "false" << "false";
    QTest::newRow("null") << "null" << "null";
    QTest::newRow("object") << "\n{\"a\": [1, 2]}\n" << R"({"a":[1,2]})";
    QTest::newRow("array") << "[1,\"x\"]" << R"([1,"x"])";
    // The text does not parse, so it stays a string. One line break, here \r\n, goes at each end
    // and the blanks inside it stay.
    QTest::newRow("broken object stays the unstripped text") << "\r\n {bad} \r\n" << R"(" {bad} ")";
    QTest::newRow("only one line break goes at each end") << "\n\nParis\n\n" << R"("\nParis\n")";
    QTest::newRow("text keeps inner blanks") << "  two words " << R"("  two words ")";
}

void TestToolCallParser::parameterValues()
{
    QFETCH(QString, raw);
    QFETCH(QString, json);
    // The dump shows the type as well as the value: a number prints as 42, a string as "42" with
    // its quotes.
    QCOMPARE(QString::fromStdString(parseXmlParamVal(raw).dump()), json);
}

void TestToolCallParser::callObjectShape()
{
    // The second block is left unclosed and must still give a call. Ids count from 1 within one
    // answer, and both calls share the same time.
    const ParsedToolCalls parsed = parseOpenAiToolCalls(u"<tool_call>{\"name\":\"a\"}</tool_call><tool_call>{\"name\":\"b\"}"_s, Now);
    QCOMPARE(QString::fromStdString(parsed.toolCalls.dump()),
             QStringLiteral(R"([{"id":"call_1_1700000000123","type":"function","function":{"name":"a","arguments":"{}"}},)"
                            R"({"id":"call_2_1700000000123","type":"function","function":{"name":"b","arguments":"{}"}}])"));
}

void TestToolCallParser::longUnclosedBlock()
{
    // Model output can fill the whole 192 KiB answer buffer; the lazy spans
    // must not recurse per character.
    const QString filler(200000, u'x');
    // Neither the parameter, the function nor the block is closed, and the 200,000 characters
    // exceed 192 KiB (196,608), so each span has to run to the end of the text.
    const ParsedToolCalls parsed = parseOpenAiToolCalls(u"lead <tool_call><function=f><parameter=p>"_s + filler, Now);
    QCOMPARE(parsed.content, u"lead"_s);
    QCOMPARE(parsed.toolCalls.size(), std::size_t(1));
    // The 8 extra characters are the wrapper {"p":""} around the filler, giving 200,008 in all, so
    // nothing of the value was cut off.
    QCOMPARE(parsed.toolCalls[0]["function"]["arguments"].get<std::string>().size(), filler.size() + 8);
}

QTEST_GUILESS_MAIN(TestToolCallParser)
#include "testtoolcallparser.moc"
