#pragma once

#include "model/operation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace zelkor {

class ApiClient;
class CommandRegistry;
class EditingController;
class TimelineCanvas;
class WorkspaceSession;

// The clip commands on the canvas's selection and the playhead (split, copy, cut, paste,
// delete, link) and saving: each becomes operations handed to editing, or a request.
class CommandController : public QObject {
    Q_OBJECT
public:
    CommandController(WorkspaceSession *session, TimelineCanvas *canvas,
                      EditingController *editing, QObject *parent = nullptr);

    void setClient(ApiClient *client);
    void registerCommands(CommandRegistry &registry);

    void splitAtPlayhead();
    void copyClips(bool cut);
    void deleteClips(bool ripple);
    void pasteClips();
    void toggleLink();
    void saveNow();

    const QList<ClipSpecDto> &clipboard() const { return m_clipboard; }

signals:
    void logLine(QString author, QString text);

private:
    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    EditingController *m_editing;
    QPointer<ApiClient> m_client;
    QList<ClipSpecDto> m_clipboard;  // survives task switches
};

} // namespace zelkor
