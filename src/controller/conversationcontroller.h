#pragma once

#include "controller/conversationrules.h"
#include "model/operation.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPushButton;
class QTextEdit;

namespace zelkor {

class ApiClient;
class MessageLogController;
class TimelineCanvas;
class WorkspaceSession;

struct ConversationWidgets {
    QTextEdit *intentEditor = nullptr;
    QPushButton *sendButton = nullptr;
    QTextEdit *noteEditor = nullptr;
    QPushButton *addNoteButton = nullptr;
};

// Runs one operation as an edit (label for the log, the timeline an undo step restores) and
// says afterwards whether it went through.
using OpExecutor = std::function<void(const Operation &op, const QString &label,
                                      const QString &timelineId, std::function<void(bool ok)> done)>;

// The human's written channels: intents to the agents, sent with what the human is looking at,
// and notes attached to the viewed timeline, clip and frame. Text that fails to go out is put
// back where it was typed.
class ConversationController : public QObject {
    Q_OBJECT
public:
    ConversationController(WorkspaceSession *session, TimelineCanvas *canvas, MessageLogController *log,
                           const ConversationWidgets &widgets, QObject *parent = nullptr);

    void setClient(ApiClient *client);
    void setOpExecutor(OpExecutor executor) { m_executor = std::move(executor); }

    QString uiContext() const;
    void sendMessage();
    void addNote();

signals:
    void logLine(QString author, QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    UiView currentView() const;

    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    MessageLogController *m_log;
    ConversationWidgets m_w;
    QPointer<ApiClient> m_client;
    OpExecutor m_executor;
};

} // namespace zelkor
