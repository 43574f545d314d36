#pragma once

#include "controller/conversationrules.h"
#include "model/workspace.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class QListView;

namespace zelkor {

class MessageLogModel;

// The message log: client notices and the conversation, one coloured line each, newest last,
// at most kMaxLogLines lines, shown in the list view it is handed.
class MessageLogController : public QObject {
    Q_OBJECT
public:
    explicit MessageLogController(QListView *view, QObject *parent = nullptr);

    void appendLog(const QString &author, const QString &text);
    // A line that names something: a click on it hands `link` to lineActivated.
    void appendLinkedLog(const QString &author, const QString &text, const QVariant &link);
    // Shows a conversation message once per id; messages without an id are never shown.
    void appendMessage(const MessageDto &msg);
    // An intent this client sends: shown once, when the send is answered or as the stored copy
    // the backend streams back, whichever comes first; the stored copy without its context.
    void intentSending(const QString &text);
    void intentAnswered(const QString &text);
    void intentFailed(const QString &text);
    // Task switch: the log is emptied and every message may be shown again.
    void reset();

    MessageLogModel *model() const { return m_model; }
    // The log's lines as shown ("[label] text"), oldest first, lines of this turn included.
    QStringList lines() const;

signals:
    void lineActivated(QVariant link);

private:
    QListView *m_view;
    MessageLogModel *m_model;
    QSet<QString> m_seenMessageIds;
    SentIntents m_sentIntents;
};

} // namespace zelkor
