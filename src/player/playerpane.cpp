#include "player/playerpane.h"

#include "player/playertexts.h"
#include "player/qtmediaport.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

#include <utility>

namespace zelkor {

namespace {
constexpr int kOverlayInset = 16;
constexpr int kPorts = 2;
} // namespace

PlayerPane::PlayerPane(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A video widget maps the media stack's libraries; until the first picture is shown the
    // surface is a plain black one.
    m_surface = new QWidget(this);
    m_surface->setAutoFillBackground(true);
    QPalette black = m_surface->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_surface->setPalette(black);
    m_surface->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_surface, 1);

    m_overlay = new QLabel(this);
    m_overlay->setWordWrap(true);
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setStyleSheet(playertext::kOverlayStyle);
    m_overlay->hide();

    QList<MediaPort *> ports;
    for (int i = 0; i < kPorts; ++i) {
        auto *port = new QtMediaPort(this);
        connect(port, &QtMediaPort::frameArrived, this,
                [this, i](const QVideoFrame &frame) { onFrame(i, frame); });
        m_ports.append(port);
        ports.append(port);
    }
    m_session = new PreviewSession(ports, this);
    connect(m_session, &PreviewSession::playheadAdvanced, this, &PlayerPane::playheadAdvanced);
    connect(m_session, &PreviewSession::statusMessage, this, &PlayerPane::statusMessage);
    connect(m_session, &PreviewSession::overlayChanged, this, &PlayerPane::onOverlay);
    connect(m_session, &PreviewSession::shownChanged, this, &PlayerPane::onShown);
}

PlayerPane::~PlayerPane()
{
    // The session talks to the ports; it goes first.
    delete std::exchange(m_session, nullptr);
}

void PlayerPane::setBackend(PlayerBackend *backend)
{
    m_session->setBackend(backend);
}

void PlayerPane::setWorkspace(WorkspacePtr ws)
{
    m_session->setWorkspace(std::move(ws));
}

void PlayerPane::setTimeline(const QString &id)
{
    m_session->setTimeline(id);
}

void PlayerPane::seekTo(double sec)
{
    m_session->seekTo(sec);
}

void PlayerPane::togglePlay()
{
    m_session->togglePlay();
}

void PlayerPane::pause()
{
    m_session->pause();
}

void PlayerPane::step(int frames)
{
    m_session->step(frames);
}

void PlayerPane::shuttle(int direction)
{
    m_session->shuttle(direction);
}

QVideoSink *PlayerPane::displaySink() const
{
    return m_video ? m_video->videoSink() : nullptr;
}

void PlayerPane::onShown(int port)
{
    if (port < 0) {
        display(port, QVideoFrame());  // a gap is black
        return;
    }
    // Media prepared for a cut holds its first picture already; media still loading leaves
    // the picture before it until its own arrives.
    const QVideoFrame held = m_ports[port]->lastFrame();
    if (held.isValid())
        display(port, held);
}

void PlayerPane::onFrame(int port, const QVideoFrame &frame)
{
    if (m_session && port == m_session->shownPort())
        display(port, frame);
}

void PlayerPane::display(int port, const QVideoFrame &frame)
{
    m_displayed = frame;
    if (!m_video && frame.isValid()) {
        m_video = new QVideoWidget(this);
        m_video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_video->setVisible(!m_surface->isHidden());
        delete layout()->replaceWidget(m_surface, m_video);
        delete std::exchange(m_surface, m_video);
    }
    if (m_video)
        m_video->videoSink()->setVideoFrame(frame);
    emit framePresented(port, frame);
}

void PlayerPane::onOverlay(const QString &text)
{
    if (text.isEmpty()) {
        m_overlay->hide();
        m_surface->show();
        return;
    }
    m_overlay->setText(text);
    placeOverlay();
    // The video surface is a native window that no sibling widget can paint over; while a
    // message stands there is no picture to show, so the surface steps aside.
    m_surface->hide();
    m_overlay->show();
    m_overlay->raise();
}

void PlayerPane::placeOverlay()
{
    m_overlay->setGeometry(
        rect().adjusted(kOverlayInset, kOverlayInset, -kOverlayInset, -kOverlayInset));
}

void PlayerPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A message shown before a resize stays over the video area.
    if (!m_overlay->isHidden())
        placeOverlay();
}

} // namespace zelkor
