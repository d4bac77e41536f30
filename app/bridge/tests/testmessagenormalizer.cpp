// Message normalisation as a table: request messages and tools in, the
// engine's role and content lists out.
#include <QTest>

#include <nlohmann/json.hpp>

#include "bridge/messagenormalizer.h"

using nlohmann::ordered_json;
using namespace Qt::Literals::StringLiterals;

namespace
{
    // The system turn's text when a request brings none of its own: this one without tools, the
    // next one when a tool list is present. Rows compare whole strings, so a change in the
    // engine's wording must be repeated here to the letter.
    const QString Default = u"You are Corvane, an expert local coding & reasoning assistant."_s;
    const QString ToolsDefault = u"You are Corvane, an expert local coding & reasoning agent running via USB-C."_s;

    // Builds the text expected straight after the system text. It opens with a blank line of its
    // own, so callers append it without a separator, and each tool line ends in a newline, which
    // puts the closing tag on its own line.
    QString toolsBlock(const QStringList &lines)
    {
        QString block = u"\n\n# Tools\n"_s
            u"Functions inside <tools></tools> (* marks required parameters). When you need a tool, respond ONLY with one or more <tool_call> blocks in this exact JSON format:\n"_s
            u"<tool_call>\n{\"name\": \"<function_name>\", \"arguments\": {<json_arguments>}}\n</tool_call>\n"_s
            u"Never guess tool output; wait for <tool_response>.\n"_s
            u"<tools>\n"_s;
        for (const QString &line : lines)
            block += line + u'\n';
        return block + u"</tools>\n"_s;
    }
}

// Qt Test pairs each slot with the `_data` slot of the same name and runs it once per row, so the
// two names must change together.
class TestMessageNormalizer final : public QObject
{
    Q_OBJECT

private slots:
    void normalises_data();
    void normalises();
    void toolLines_data();
    void toolLines();
    void wronglyTypedFieldsFail_data();
    void wronglyTypedFieldsFail();
};

// Roles and contents are parallel lists. Every row expects a system turn first, then user and
// assistant turns in alternation, ending with a user turn; "Continue." fills a user turn the
// request did not supply.
void TestMessageNormalizer::normalises_data()
{
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("tools");
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<QStringList>("contents");

    // One at the limit for tool content and one just past it, so the two rows that use them pin
    // the exact cut.
    const QString longTool(10000, u'x');
    const QString tooLongTool(10001, u'y');

    QTest::newRow("nothing") << "[]" << "null" << QStringList {"system", "user"} << QStringList {Default, "Continue."};
    // Both roles feed the one system turn: each text is trimmed, they are joined by a blank line,
    // and the default text is not used.
    QTest::newRow("system and developer") << R"([{"role":"system","content":" A "},{"role":"developer","content":"B"},{"role":"user","content":"hi"}])"
                                          << "null" << QStringList {"system", "user"} << QStringList {"A\n\nB", "hi"};
    QTest::newRow("two users merge") << R"([{"role":"user","content":"a"},{"role":"user","content":" b "}])" << "null"
                                     << QStringList {"system", "user"} << QStringList {Default, "a\n\nb"};
    // User text is trimmed but tool output is not: " out " keeps its blanks inside the JSON. The
    // result counts as user text, so it merges with "run it" instead of opening a second user
    // turn.
    QTest::newRow("tool result joins the user turn")
        << R"([{"role":"user","content":"run it"},{"role":"tool","name":"ls","content":" out "}])" << "null"
        << QStringList {"system", "user"}
        << QStringList {Default, "run it\n\n<tool_response>\n{\"name\":\"ls\",\"content\":\" out \"}\n</tool_response>"};
    QTest::newRow("tool without a name") << R"([{"role":"tool","content":"r"}])" << "null" << QStringList {"system", "user"}
                                         << QStringList {Default, "<tool_response>\n{\"name\":\"tool\",\"content\":\"r\"}\n</tool_response>"};
    QTest::newRow("ends with assistant") << R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])" << "null"
                                         << QStringList {"system", "user", "assistant", "user"}
                                         << QStringList {Default, "q", "a", "Continue."};
    QTest::newRow("starts with assistant") << R"([{"role":"assistant","content":"a"},{"role":"user","content":"q"}])" << "null"
                                           << QStringList {"system", "user", "assistant", "user"}
                                           << QStringList {Default, "Continue.", "a", "q"};
    // The blank messages vanish before the ending is judged: with the empty assistant message
    // gone, the chat already ends with the user, and no "Continue." is added.
    QTest::newRow("empty content leaves no turn") << R"([{"role":"user","content":"q"},{"role":"user","content":"  "},{"role":"assistant","content":""}])"
                                                  << "null" << QStringList {"system", "user"} << QStringList {Default, "q"};
    // Arguments arrive as JSON inside a string and are written back as a compact object, so the
    // space after the colon goes. Empty assistant text puts no newline before the call.
    QTest::newRow("assistant tool call only")
        << R"([{"role":"user","content":"q"},{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"ls","arguments":"{\"dir\": \"/\"}"}}]}])"
        << "null" << QStringList {"system", "user", "assistant", "user"}
        << QStringList {Default, "q", "<tool_call>\n{\"name\":\"ls\",\"arguments\":{\"dir\":\"/\"}}\n</tool_call>", "Continue."};
    // Three calls, two blocks: arguments that do not parse stay a JSON string, missing ones become
    // {}, and an entry without a function is skipped.
    QTest::newRow("assistant text, then calls; bad JSON arguments stay text")
        << R"([{"role":"user","content":"q"},{"role":"assistant","content":"Sure.","tool_calls":[{"function":{"name":"a","arguments":"not json"}},{"function":{"name":"b"}},{"nofunction":1}]}])"
        << "null" << QStringList {"system", "user", "assistant", "user"}
        << QStringList {Default, "q",
                        "Sure.\n<tool_call>\n{\"name\":\"a\",\"arguments\":\"not json\"}\n</tool_call>\n<tool_call>\n{\"name\":\"b\",\"arguments\":{}}\n</tool_call>",
                        "Continue."};
    QTest::newRow("tool content of 10,000 units stays whole")
        << QString(R"([{"role":"tool","name":"t","content":"%1"}])").arg(longTool) << "null" << QStringList {"system", "user"}
        << QStringList {Default, "<tool_response>\n{\"name\":\"t\",\"content\":\"" + longTool + "\"}\n</tool_response>"};
    // The first 10,000 units stay and the marker follows on a new line. That newline is inside a
    // JSON string, so the expected text holds a backslash and an n, not a line break.
    QTest::newRow("tool content of 10,001 units is cut")
        << QString(R"([{"role":"tool","name":"t","content":"%1"}])").arg(tooLongTool) << "null" << QStringList {"system", "user"}
        << QStringList {Default, "<tool_response>\n{\"name\":\"t\",\"content\":\"" + tooLongTool.left(10000)
                                     + "\\n...[truncated]\"}\n</tool_response>"};
    // Bare strings count as text and the image adds nothing, not even a separator. The empty part
    // does add its newline, hence two between b and c.
    QTest::newRow("content parts") << R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"x"}},"b",{"type":"text","text":""},{"type":"text","text":"c"}]}])"
                                   << "null" << QStringList {"system", "user"} << QStringList {Default, "a\nb\n\nc"};
    // A newline goes in only once there is text before it, so a leading empty part leaves no blank
    // line.
    QTest::newRow("empty first part adds nothing") << R"([{"role":"user","content":[{"text":""},{"text":"a"}]}])" << "null"
                                                   << QStringList {"system", "user"} << QStringList {Default, "a"};
    QTest::newRow("number content takes its text form") << R"([{"role":"user","content":42}])" << "null"
                                                        << QStringList {"system", "user"} << QStringList {Default, "42"};
    // Roles are trimmed and compared without regard to case; a message with no role is a user's.
    QTest::newRow("role in mixed case with blanks") << R"([{"role":"user","content":"q"},{"role":" Assistant ","content":"a"},{"content":"no role"}])"
                                                    << "null" << QStringList {"system", "user", "assistant", "user"}
                                                    << QStringList {Default, "q", "a", "no role"};
    QTest::newRow("unknown role is a user") << R"([{"role":"critic","content":"c"}])" << "null" << QStringList {"system", "user"}
                                            << QStringList {Default, "c"};
    QTest::newRow("items that are not objects are skipped") << R"([1,"x",null,{"role":"user","content":"q"}])" << "null"
                                                            << QStringList {"system", "user"} << QStringList {Default, "q"};
    QTest::newRow("empty tools list is no tools") << R"([{"role":"user","content":"q"}])" << "[]"
                                                  << QStringList {"system", "user"} << QStringList {Default, "q"};
    QTest::newRow("tools with own system text")
        << R"([{"role":"system","content":"Be brief."},{"role":"user","content":"q"}])"
        << R"([{"type":"function","function":{"name":"ls","description":"List","parameters":{"type":"object","properties":{"dir":{"type":"string"}},"required":["dir"]}}}])"
        << QStringList {"system", "user"} << QStringList {"Be brief." + toolsBlock({"- ls(dir*:string): List"}), "q"};
    // The nameless function gives no line, yet the list still selects the tools default. Without a
    // description the line keeps its trailing blank.
    QTest::newRow("tools with default text") << "[]" << R"([{"name":"now"},{"function":{"description":"no name"}}])"
                                             << QStringList {"system", "user"}
                                             << QStringList {ToolsDefault + toolsBlock({"- now(): "}), "Continue."};
}

void TestMessageNormalizer::normalises()
{
    QFETCH(QString, messages);
    QFETCH(QString, tools);
    QFETCH(QStringList, roles);
    QFETCH(QStringList, contents);

    const NormalizedChat chat = normalizeOpenAiMessages(ordered_json::parse(messages.toStdString()),
                                                        ordered_json::parse(tools.toStdString()));
    // QCOMPARE returns at the first mismatch, so a wrong turn structure is reported before any
    // text.
    QCOMPARE(chat.roles, roles);
    QCOMPARE(chat.contents, contents);
}

void TestMessageNormalizer::toolLines_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("line");

    // A fragment shared by both forms. `any` has no type and `opts` is not an object, so both read
    // as any; the 7 in `required` marks nothing.
    const QString params = R"("parameters":{"properties":{"path":{"type":"string"},"depth":{"type":"integer"},"any":{},"opts":5},"required":["path",7]})";
    // Parameters keep the order sent, which is why the test parses with ordered_json: plain json
    // would sort them and put `any` first.
    const QString expected = u"- read(path*:string, depth:integer, any:any, opts:any): Reads a file"_s;
    QTest::newRow("nested form") << R"({"type":"function","function":{"name":" read ","description":"Reads\n  a   file",)" + params + "}}" << expected;
    QTest::newRow("flat form") << R"({"name":"read","description":"Reads a file",)" + params + "}" << expected;
    // 45 + 1 + 45 = 91 characters; the cut drops the last b and adds no marker.
    QTest::newRow("91 characters are cut to 90") << QString(R"({"name":"t","description":"%1 %2"})").arg(QString(45, u'a'), QString(45, u'b'))
                                                 << "- t(): " + QString(45, u'a') + ' ' + QString(44, u'b');
    QTest::newRow("type list takes its JSON text") << R"({"name":"t","parameters":{"properties":{"x":{"type":["string","null"]}}}})"
                                                   << R"(- t(x:["string","null"]): )";
    // A null QString equals an empty one in QCOMPARE, so either passes as no line.
    QTest::newRow("no name, no line") << R"({"name":"  ","description":"d"})" << QString();
    QTest::newRow("not an object") << R"("tool")" << QString();
}

void TestMessageNormalizer::toolLines()
{
    QFETCH(QString, tool);
    QFETCH(QString, line);
    QCOMPARE(openAiToolLine(ordered_json::parse(tool.toStdString())), line);
}

// A name or role that is present with the wrong type is an error, whereas a missing one gets a
// default and numeric content is turned into text.
void TestMessageNormalizer::wronglyTypedFieldsFail_data()
{
    QTest::addColumn<QString>("messages");
    QTest::newRow("role") << R"([{"role":5,"content":"x"}])";
    QTest::newRow("tool name") << R"([{"role":"tool","name":["x"],"content":"x"}])";
    QTest::newRow("tool call name") << R"([{"role":"assistant","tool_calls":[{"function":{"name":{}}}]}])";
}

void TestMessageNormalizer::wronglyTypedFieldsFail()
{
    QFETCH(QString, messages);
    // The nullptr becomes a JSON null, the same as no tools.
    QVERIFY_THROWS_EXCEPTION(MessageFieldError, normalizeOpenAiMessages(ordered_json::parse(messages.toStdString()), nullptr));
}

QTEST_GUILESS_MAIN(TestMessageNormalizer)
#include "testmessagenormalizer.moc"
