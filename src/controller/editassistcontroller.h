#pragma once

#include <QObject>
#include <QString>

namespace zelkor {

class CommandRegistry;
class EditingController;
class PlayheadController;
class TimelineCanvas;
class WorkspaceSession;

namespace assisttexts {
inline const QString kSnapOn = QStringLiteral("吸附：开");
inline const QString kSnapOff = QStringLiteral("吸附：关");
inline const QString kNoTimeline = QStringLiteral("先打开一条时间线，才能加标记。");
} // namespace assisttexts

// What editors reach for every minute beside the edits themselves: select all, clear the
// selection, nudge the selection by frames, snapping on and off, markers at the playhead and
// the jumps between them.
class EditAssistController : public QObject {
    Q_OBJECT
public:
    EditAssistController(WorkspaceSession *session, TimelineCanvas *canvas, PlayheadController *playhead,
                         EditingController *editing, QObject *parent = nullptr);

    // "selectAll", "escape", "nudgeBack", "nudgeForward", "nudgeBackLong", "nudgeForwardLong",
    // "toggleSnap", "addMarker", "previousMarker", "nextMarker".
    void registerCommands(CommandRegistry &registry);

    void selectAll();
    // Ends a running gesture (everything put back), or clears the selection when none runs.
    void escape();
    void nudge(int frames);
    void toggleSnapping();
    void addMarker();
    void jumpToMarker(int direction);

signals:
    void logLine(QString author, QString text);

private:
    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    PlayheadController *m_playhead;
    EditingController *m_editing;
};

} // namespace zelkor
