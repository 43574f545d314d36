/*
 * Runs the real client window against a server process seeded with a fixture workspace. A test
 * calls start first, since the accessors reach through the application it creates, then edits and
 * calls settle before comparing the two sides. Waiting is done with QTest::qWait, which keeps the
 * event loop turning so replies can arrive.
 */
#include "standinrig.h"

#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "controller/cliplists.h"
#include "controller/editingcontroller.h"
#include "controller/messagelogcontroller.h"
#include "fixture.h"
#include "serverprocess.h"
#include "session/workspacesession.h"
#include "support/activewindow.h"
#include "timeline/timelinecanvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

using namespace zelkor;

namespace {
constexpr int kTimeoutMs = 30000;
}

StandInRig::StandInRig() : m_server(std::make_unique<ServerProcess>()) {}

// Destroys the application explicitly, while the server object still exists.
StandInRig::~StandInRig()
{
    m_app.reset();
}

bool StandInRig::start()
{
    // The order counts: the workspace is written before the server starts on that directory, and
    // the port is known only afterwards.
    if (!m_dir.isValid() || !writeWorkspace(m_dir.path(), fixtureSnapshot(), QStringLiteral("k1"))
        || !m_server->start(m_dir.path()))
        return false;
    qputenv("ORVEX_BACKEND", QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()).toUtf8());
    qputenv("ORVEX_NO_AUTOSTART", "1");
    m_app = std::make_unique<AppComposition>();
    MainWindow *w = m_app->window();
    w->show();
    if (!makeActiveWindow(w))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Running out of time just leaves the loop; the return below tests the timeline again and
    // reports the failure.
    while (timer.elapsed() < kTimeoutMs) {
        if (session()->current() && session()->currentTimelineId() == QLatin1String("tl"))
            break;
        QTest::qWait(20);
    }
    canvas()->setFocus(Qt::OtherFocusReason);
    return session()->currentTimelineId() == QLatin1String("tl");
}

// Waits in two stages that share one 30 second budget: first for the client to go quiet, then for
// its snapshot to catch up.
bool StandInRig::settle()
{
    QElapsedTimer timer;
    timer.start();
    const auto quiet = [this] {
        return editing()->repliesOutstanding() == 0 && editing()->history().waitingEdits().isEmpty()
            && !session()->hasPending();
    };
    while (!quiet()) {
        if (timer.elapsed() > kTimeoutMs)
            return false;
        QTest::qWait(5);
    }
    // The backend's revision is the truth: wait until the client shows it.
    const qint32 revision = m_server->workspace().value("timelines").toObject().value("tl")
                                .toObject().value("revision").toInt();
    // If the server holds revision 5 and the client shows 4, polling goes on. Quiet is tested
    // again because events handled during the wait may bring new work.
    while (timer.elapsed() < kTimeoutMs) {
        const WorkspacePtr ws = session()->current();
        if (ws && ws->timelines.value(QStringLiteral("tl")).revision == revision && quiet())
            return true;
        QTest::qWait(5);
    }
    return false;
}

EditingController *StandInRig::editing() const { return m_app->editing(); }
CommandController *StandInRig::commands() const { return m_app->commands(); }
TimelineCanvas *StandInRig::canvas() const { return m_app->window()->canvas(); }
WorkspaceSession *StandInRig::session() const { return m_app->session(); }

QList<ClipSpecDto> StandInRig::clips(const QString &timelineId) const
{
    return snapshotTimeline(session()->current().get(), timelineId);
}

QStringList StandInRig::log() const
{
    return m_app->messageLog()->lines();
}

// One line per clip with eleven fields. Times stay in raw ticks and speed gets 17 significant
// digits, enough to tell any two doubles apart, so small differences are not rounded away.
QString fullClipText(const QList<ClipSpecDto> &clips)
{
    QStringList parts;
    for (const ClipSpecDto &c : clips) {
        parts << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11")
                     .arg(c.id.toString(), c.trackId, c.sourceId, c.kind, c.label.toString(), c.color.toString(),
                          c.linkId.toString())
                     .arg(c.tlStart)
                     .arg(c.tlDur)
                     .arg(c.srcStart)
                     .arg(c.speed, 0, 'g', 17);
    }
    return parts.join(QLatin1Char('\n'));
}
