#pragma once

#include "model/operation.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ServerProcess;

namespace zelkor {
class AppComposition;
class EditingController;
class CommandController;
class TimelineCanvas;
class WorkspaceSession;
}

// The whole client against the stand-in backend on an ephemeral port, holding the server
// tests' fixture project (timeline "tl", 25 fps, linked pairs on v1/a1 and v2/a2).
class StandInRig {
public:
    StandInRig();
    ~StandInRig();

    // Starts the backend and the client and waits until "tl" is viewed.
    bool start();
    // Waits until every reply is handled, no edit waits for its snapshot and the client shows
    // the revision the backend holds.
    bool settle();

    zelkor::AppComposition *app() const { return m_app.get(); }
    zelkor::EditingController *editing() const;
    zelkor::CommandController *commands() const;
    zelkor::TimelineCanvas *canvas() const;
    zelkor::WorkspaceSession *session() const;
    ServerProcess *server() const { return m_server.get(); }

    QList<zelkor::ClipSpecDto> clips(const QString &timelineId = QStringLiteral("tl")) const;
    QStringList log() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<zelkor::AppComposition> m_app;
};

// Every field of every clip, in order: a readable text to compare.
QString fullClipText(const QList<zelkor::ClipSpecDto> &clips);
