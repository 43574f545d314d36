#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace zelkor {

// The lines of the message log, newest last, at most maxLines of them. Lines are queued as they
// come and reach the views together once per event-loop turn, so a flood of lines costs one
// insertion (and one layout and scroll in the view) per turn instead of one per line.
class MessageLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // A number that stays with a line while older lines are dropped, for caches kept per line.
    static constexpr int SerialRole = Qt::UserRole + 1;
    // What a click on the line shows, when it names something (an agent's change set); invalid
    // for every other line.
    static constexpr int LinkRole = Qt::UserRole + 2;

    explicit MessageLogModel(int maxLines, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void append(const QString &text, const QColor &color, const QVariant &link = {});
    // Hands the queued lines to the views now; runs by itself on the next event-loop turn.
    void flush();
    void clear();

    int maxLines() const { return m_maxLines; }
    // Lines waiting for the next flush.
    int queuedCount() const { return int(m_pending.size()); }
    // What the log shows once the queued lines are in, oldest first.
    QStringList lines() const;
    // Colour of line i of lines().
    QColor colorAt(int i) const;

signals:
    // Emitted once per flush that added lines.
    void linesAppended();

private:
    struct Line {
        QString text;
        QColor color;
        quint64 serial = 0;
        QVariant link;
    };
    QList<Line> logicalLines() const;

    int m_maxLines;
    QList<Line> m_rows;
    QList<Line> m_pending;
    quint64 m_nextSerial = 1;
    bool m_flushPosted = false;
};

} // namespace zelkor
