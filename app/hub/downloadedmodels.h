#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Catalogue identifier -> bytes of the model file found on disk. Keeps the
// order in which entries were recorded: readers list it "in its order".
class DownloadedModels
{
public:
    using Entry = QPair<QString, qint64>;

    // Replaces the size of a known identifier in place, else appends.
    void insert(const QString &modelId, qint64 sizeBytes);
    // 0 for an identifier that has no record.
    qint64 value(const QString &modelId) const;
    bool contains(const QString &modelId) const;
    qsizetype size() const { return m_entries.size(); }
    // Room for `count` records, so a scan of thousands records them without regrowing.
    void reserve(qsizetype count)
    {
        m_entries.reserve(count);
        m_positions.reserve(count);
    }
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear()
    {
        m_entries.clear();
        m_positions.clear();
    }

    const QList<Entry> &entries() const { return m_entries; }
    // True when both are copies of one record set that neither changed since
    // (a change detaches the one changed): the same content, known at once.
    bool isSameRecordSetAs(const DownloadedModels &other) const { return m_entries.isSharedWith(other.m_entries); }

private:
    QList<Entry> m_entries;
    // Identifier -> its place in m_entries: a folder of thousands of models
    // is looked up once per entry.
    QHash<QString, qsizetype> m_positions;
};
