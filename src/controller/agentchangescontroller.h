#pragma once

#include "controller/changerecord.h"
#include "model/operation.h"
#include "model/workspace.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class QTimer;

namespace zelkor {

class CommandRegistry;
class EditingController;
class MessageLogController;
class PlayheadController;
class PresentationController;
class TimelineCanvas;
class WorkspaceSession;

namespace agenttexts {
inline const QString kRevertLabel = QStringLiteral("撤回 agent 修改");
inline const QString kNothingToRevert = QStringLiteral("这条时间线上没有可撤回的 agent 修改。");
inline const QString kReverted = QStringLiteral("已撤回 agent 的修改：%1");
inline const QString kLeftAlone = QStringLiteral("「%1」在 agent 之后被你改过，保持不动。");
inline const QString kAllChangedSince = QStringLiteral("agent 改过的片段之后都被你改过，没有撤回任何内容。");
} // namespace agenttexts

// Follows what every applied snapshot changed, tells the human's own edits from the agents',
// and shows the agents' ones: a log line per change set (a click on it selects the clips and
// moves the playhead to the first), highlights on the canvas, the inspector's last-change line,
// and Ctrl+Alt+Z, which takes the newest agent change of the viewed timeline back as an edit of
// the human's own (so Ctrl+Z brings the agent's change again).
class AgentChangesController : public QObject {
    Q_OBJECT
public:
    AgentChangesController(WorkspaceSession *session, TimelineCanvas *canvas, MessageLogController *log,
                           PresentationController *presentation, PlayheadController *playhead,
                           EditingController *editing, QObject *parent = nullptr);

    // Off: snapshots are applied without being compared, and nothing of the agents' changes is
    // shown (for measuring what the comparison costs). On by default.
    void setRecording(bool on);
    // Wall clock for the fading highlights; tests replace it.
    void setClock(std::function<qint64()> nowMs);

    const ChangeHistory &history() const { return m_history; }
    // "上次修改：agent · 移动 3.00→5.20 s" for the clip, empty when it has no recorded change.
    QString lastChangeLine(const QString &timelineId, const QString &clipId) const;
    // Takes the newest agent change set of the viewed timeline back; false when there is none.
    bool revertNewestAgentChange();
    // Task switch: nothing recorded before it is shown or reverted.
    void reset();
    // "revertAgentChange".
    void registerCommands(CommandRegistry &registry);

    void onOperationsPosted(const QList<Operation> &ops);

signals:
    void logLine(QString author, QString text);

private:
    void onApplied(const WorkspacePtr &ws);
    void onLineActivated(const QVariant &link);
    void onSelectionChanged();
    void refreshOverlay();
    qint64 now() const;

    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    MessageLogController *m_log;
    PresentationController *m_presentation;
    PlayheadController *m_playhead;
    EditingController *m_editing;
    WorkspacePtr m_last;
    ChangeHistory m_history;
    OwnOperations m_own;
    QTimer *m_fade;
    std::function<qint64()> m_clock;
    bool m_recording = true;
};

} // namespace zelkor
