#pragma once
// What the preloaded end-to-end drivers share: finding the real shell's
// widgets (by object name, text or tab index), typing as a keyboard does, and
// saving a picture of the host window. Header only: each driver is one module.
#include <functional>
#include <optional>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

namespace DriverKit
{
    template <typename W>
    W *visible(const std::function<bool(W *)> &match)
    {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *typed = qobject_cast<W *>(widget); typed && typed->isVisible() && match(typed))
                return typed;
        return nullptr;
    }

    template <typename W>
    W *visibleNamed(const QString &objectName)
    {
        return visible<W>([&](W *w) { return w->objectName() == objectName; });
    }

    inline QPushButton *labelled(const QString &text)
    {
        return visible<QPushButton>([&](QPushButton *b) { return b->text() == text; });
    }

    inline QPushButton *tabButton(int tab)
    {
        return visible<QPushButton>([&](QPushButton *b) {
            return b->property("corvaneTabIndex").isValid() && b->property("corvaneTabIndex").toInt() == tab;
        });
    }

    // A chat bubble's text (its "bubbleText" view) as written, which is what
    // copying it gives (a Markdown answer shows rendered), or nothing while
    // it has none.
    inline std::optional<QString> bubbleText(const QWidget *bubble)
    {
        if (const auto *view = bubble ? bubble->findChild<QTextEdit *>(QStringLiteral("bubbleText")) : nullptr)
        {
            const QVariant source = view->property("sourceText");
            return source.isValid() ? source.toString() : view->toPlainText();
        }
        return std::nullopt;
    }

    inline QString labelText(const QString &objectName)
    {
        const auto *label = visibleNamed<QLabel>(objectName);
        return label ? label->text() : QString();
    }

    // The shell's state object, for the few actions whose button lives on a
    // tab that does not exist yet.
    inline QObject *shellState()
    {
        for (QWidget *widget : QApplication::allWidgets())
            for (QObject *child : widget->children())
                if (QLatin1String(child->metaObject()->className()) == "CorvaneMainShellState")
                    return child;
        return nullptr;
    }

    // One key event per character (a surrogate pair is one character), with
    // the text a keyboard layout would give: QTest::keyClicks goes through
    // Latin-1 and cannot type "’" or "中".
    inline void typeText(QWidget *target, const QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i)
        {
            const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString character = text.mid(i, n);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            i += n - 1;
        }
    }

    // Without a window manager nothing need be active, and the first top-level
    // widget may be a hidden popup: the picture is of the largest visible window.
    inline bool saveWindowPicture(const QString &path)
    {
        QWidget *window = nullptr;
        for (QWidget *candidate : QApplication::topLevelWidgets())
            if (candidate->isVisible()
                && (!window || candidate->width() * candidate->height() > window->width() * window->height()))
                window = candidate;
        return window && window->grab().save(path);
    }

    // The driver's report for the script: what it saw, how long it took and,
    // when it stopped short, why.
    inline void writeReport(const QString &path, QJsonObject report, qint64 elapsedMs, const QString &error)
    {
        report.insert(QStringLiteral("elapsedMs"), elapsedMs);
        if (!error.isEmpty())
            report.insert(QStringLiteral("error"), error);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(report).toJson());
    }
}
