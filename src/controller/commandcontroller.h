#pragma once

#include "controller/keymap.h"
#include "model/operation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QKeyEvent;

namespace zelkor {

class ApiClient;
class EditingController;
class PlayerPane;
class PlayheadController;
class TimelineCanvas;
class WorkspaceSession;

// The editor's keyboard commands: the key map decides which command a key starts, and this
// controller performs it on the canvas, the player, the shared playhead or as an edit.
class CommandController : public QObject {
    Q_OBJECT
public:
    CommandController(WorkspaceSession *session, TimelineCanvas *canvas, PlayerPane *player,
                      PlayheadController *playhead, EditingController *editing,
                      QObject *parent = nullptr);

    void setClient(ApiClient *client);

    // True when the key belongs to the map (it is then consumed, even if its command finds
    // nothing to do).
    bool keyFilter(QKeyEvent *event);
    void perform(EditorCommand command);

    void splitAtPlayhead();
    void copyClips(bool cut);
    void deleteClips(bool ripple);
    void pasteClips();
    void toggleLink();
    void jumpToCut(int direction);
    void saveNow();

    const QList<ClipSpecDto> &clipboard() const { return m_clipboard; }
    const KeyMap &keyMap() const { return m_keys; }

signals:
    void logLine(QString author, QString text);

private:
    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    PlayerPane *m_player;
    PlayheadController *m_playhead;
    EditingController *m_editing;
    QPointer<ApiClient> m_client;
    KeyMap m_keys;
    QList<ClipSpecDto> m_clipboard;  // survives task switches
};

} // namespace zelkor
