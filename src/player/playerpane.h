#pragma once

#include "model/workspace.h"
#include "player/playerbackend.h"
#include "player/previewsession.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVideoFrame>
#include <QWidget>

class QLabel;
class QVideoSink;
class QVideoWidget;

namespace zelkor {

class QtMediaPort;

// Preview of the timeline under the playhead: the picture, the message over it and the layout.
// What is shown and played is decided by its PreviewSession, over two media players (one shows
// the clip under the playhead, the other holds the next cut's media ready); the pane puts the
// pictures of the one shown on screen.
class PlayerPane : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPane(QWidget *parent = nullptr);
    ~PlayerPane() override;

    // Not owned; must outlive the pane or be replaced first. Without one nothing is loaded.
    void setBackend(PlayerBackend *backend);
    PlayerBackend *backend() const { return m_session->backend(); }
    void setWorkspace(WorkspacePtr ws);
    void setTimeline(const QString &id);
    void seekTo(double sec);
    void togglePlay();
    void pause();
    void step(int frames);
    void shuttle(int direction);

    QString timelineId() const { return m_session->timelineId(); }
    double playheadSeconds() const { return m_session->playheadSeconds(); }
    bool isPlaying() const { return m_session->isPlaying(); }
    double rate() const { return m_session->rate(); }
    QString currentSource() const { return m_session->currentSource(); }
    double pendingSeek() const { return m_session->pendingSeek(); }
    QSet<QString> failedCodecs() const { return m_session->failedCodecs(); }
    QLabel *overlay() const { return m_overlay; }
    PreviewSession *session() const { return m_session; }
    QtMediaPort *port(int index) const { return m_ports.value(index); }
    // The port shown, or null in a gap.
    QtMediaPort *shownPort() const { return port(m_session->shownPort()); }
    // The picture on screen now; invalid while black.
    QVideoFrame displayedFrame() const { return m_displayed; }
    // Null until the first picture is shown.
    QVideoSink *displaySink() const;

signals:
    void playheadAdvanced(double sec, bool playing);
    void statusMessage(QString msg);
    // A picture went on screen; shownPort is the port it came from.
    void framePresented(int shownPort, const QVideoFrame &frame);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onShown(int port);
    void onFrame(int port, const QVideoFrame &frame);
    void display(int port, const QVideoFrame &frame);
    void onOverlay(const QString &text);
    void placeOverlay();

    QWidget *m_surface = nullptr;    // where the picture goes: the video widget once there is one
    QVideoWidget *m_video = nullptr;
    QLabel *m_overlay = nullptr;
    QList<QtMediaPort *> m_ports;
    PreviewSession *m_session = nullptr;
    QVideoFrame m_displayed;
};

} // namespace zelkor
