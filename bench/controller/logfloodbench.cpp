/*
 * Measures how message log traffic holds up the GUI thread, in wall time and in that thread's own
 * CPU time, and prints the figures as text. The first part builds a new window for each run and
 * times one snapshot from hand-over to paint, with and without messages. The second connects a
 * client to a scripted server on another thread, watches the client idle, then watches it while
 * events stream in. Both parts drive the event loop by hand, and they pick their backend through
 * an environment variable, so it has to be set before a client is built.
 */
#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "common/benchreport.h"
#include "common/workspacegen.h"
#include "controller/connectioncontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/messagelogmodel.h"
#include "controller/messagelogrules.h"
#include "controller/presentationcontroller.h"
#include "model/reader.h"
#include "session/workspacesession.h"
#include "support/scriptedserver.h"

#include <QApplication>
#include <QBrush>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

// The message log under load. First: the first refresh of a snapshot with 1,000 messages, as a
// ratio to the same snapshot without messages, and the log's share of it against the old way (one
// list item and one scroll per line). Second: a backend that streams message events at a fixed
// rate for a while; the longest time the GUI thread could not run a 1 ms timer, as a ratio to the
// same client idle, and the keep-alive ping's longest interval as a ratio to its period.
namespace {

using zelkor::AppComposition;
using zelkor::WorkspaceDto;
using zelkor::testsupport::RecordedRequest;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

// Takes its own copy to sort. With an even count it returns the upper of the two middle values, so
// {1, 2, 3, 4} gives 3. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString messageText(qint64 n)
{
    // Mostly short lines, now and then a long one that wraps over many rows.
    if (n % 50 == 0)
        return QStringLiteral("长消息 %1：").arg(n) + QStringLiteral("把第二段的开头对齐到鼓点，然后 ").repeated(60);
    return QStringLiteral("agent 第 %1 条：已把片段 c%2 移到 %3 秒，轨道 V1 保持紧凑").arg(n).arg(n % 977).arg(n % 300);
}

// Reads the clock of the calling thread. Both readings of a difference must therefore be taken on
// the same thread, here the GUI thread.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Longest gap between two runs of a 1 ms timer on the GUI thread: on the wall clock, and in CPU
// time of the GUI thread itself, which leaves out the time other processes of a shared machine
// held the processor.
class BlockMonitor : public QObject {
public:
    BlockMonitor()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // If the last run was at 10 ms and this one is at 62 ms, the wall gap is 52 ms. If the
            // thread computed for only 30 ms of that, the CPU gap is 30 ms. The two maxima are
            // kept apart and may come from different gaps.
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const double gapMs = double(now - m_last) / 1e6;
            const double cpuMs = double(cpu - m_lastCpu) / 1e6;
            m_last = now;
            m_lastCpu = cpu;
            m_longestMs = std::max(m_longestMs, gapMs);
            if (cpuMs > m_longestCpuMs) {
                m_longestCpuMs = cpuMs;
                m_longestCpuAtMs = double(now) / 1e6;
            }
            // 16.7 ms is one frame at 60 Hz.
            if (gapMs > 16.7)
                ++m_overFrame;
        });
    }
    // Must be called on the thread to be watched, whose event loop also has to turn, since the
    // timer fires only there. It clears the previous maxima, so they must be read before a second
    // watch begins.
    void start()
    {
        m_clock.start();
        m_last = 0;
        // The wall clock restarts at zero but the thread's CPU clock does not, so its present
        // value is the starting point. With 0 here the first gap would hold all CPU time the
        // thread has used so far.
        m_lastCpu = threadCpuNs();
        m_longestMs = 0;
        m_longestCpuMs = 0;
        m_overFrame = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longestMs; }
    double longestCpuMs() const { return m_longestCpuMs; }
    // When the longest one ended, from the start of the watch.
    double longestCpuAtMs() const { return m_longestCpuAtMs; }
    int overFrame() const { return m_overFrame; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    double m_longestMs = 0;
    double m_longestCpuMs = 0;
    double m_longestCpuAtMs = 0;
    int m_overFrame = 0;
};

// Polls instead of sleeping: processEvents returns as soon as nothing is pending, and the loop
// calls it again. The idle CPU figures therefore include this polling. One long event handler can
// carry the call past ms, since time is checked only between turns.
void turnLoop(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One window that tried to connect (nowhere) and gave up, ready for a snapshot.
std::unique_ptr<AppComposition> idleWindow()
{
    auto app = std::make_unique<AppComposition>();
    app->window()->resize(1400, 900);
    app->window()->show();
    // The retry button appearing is taken as the sign that the connection attempt is over. After
    // 20 s without it a warning is printed and the run goes on with the window as it is.
    if (!QTest::qWaitFor([&] { return !app->window()->retryButton()->isHidden(); }, 20000))
        std::fprintf(stderr, "the connection attempt did not end\n");
    // Lets events left over from the failed attempt run now, so that they do not fall into the
    // caller's measurement.
    turnLoop(50);
    return app;
}

struct Timing {
    double wallMs = 0;
    double cpuMs = 0;  // of the GUI thread
};

class Stopwatch {
public:
    // The wall clock starts last, in the body, after the CPU reading. elapsed() must be called on
    // the thread that created the object, or it would subtract the clocks of two threads.
    Stopwatch() : m_cpu(threadCpuNs()) { m_wall.start(); }
    Timing elapsed() const
    {
        return {double(m_wall.nsecsElapsed()) / 1e6, double(threadCpuNs() - m_cpu) / 1e6};
    }

private:
    QElapsedTimer m_wall;
    qint64 m_cpu;
};

// From handing over the snapshot to the painted window, with the lines of that turn in the log.
Timing firstRefresh(const QJsonObject &obj)
{
    auto app = idleWindow();
    // The snapshot is converted before the watch starts, so the figure covers showing it and not
    // reading it. The window is also new each time, which makes every call a first refresh.
    auto ws = std::make_shared<const WorkspaceDto>(zelkor::readWorkspace(obj));
    const Stopwatch watch;
    app->session()->setCurrent(std::move(ws));
    app->presentation()->showInitialView();
    // No event loop runs within the timed span, so posted work is delivered here by hand, before
    // the paint. repaint() then paints at once, where update() would only schedule it.
    QCoreApplication::sendPostedEvents();
    app->window()->repaint();
    const Timing t = watch.elapsed();
    // Lines still queued would mean that the measured time leaves out part of the log's work. The
    // warning marks such a run, but its time is still returned.
    if (app->messageLog()->model()->queuedCount() != 0)
        std::fprintf(stderr, "log not flushed\n");
    return t;
}

// The log's share alone: 1,000 lines into a shown log, then one paint.
Timing oldLog(int lines)
{
    QListWidget list;
    list.setWordWrap(true);
    list.resize(380, 600);
    list.show();
    const Stopwatch watch;
    for (int i = 0; i < lines; ++i) {
        auto *item = new QListWidgetItem(zelkor::logLineText(QStringLiteral("agent"), messageText(i)));
        item->setForeground(QBrush(zelkor::logStyle(QStringLiteral("agent")).color));
        list.addItem(item);
        // takeItem() removes the item from the list and passes ownership to the caller, so it has
        // to be deleted here.
        while (list.count() > zelkor::kMaxLogLines)
            delete list.takeItem(0);
        list.scrollToBottom();
    }
    list.repaint();
    return watch.elapsed();
}

Timing newLog(int lines)
{
    QListView view;
    zelkor::MessageLogController log(&view);
    view.resize(380, 600);
    view.show();
    const Stopwatch watch;
    // The lines are only handed over in this loop. The posted events sent after it let the log add
    // them in batches, and the single repaint follows, so both belong to the measured time.
    for (int i = 0; i < lines; ++i)
        log.appendLog(QStringLiteral("agent"), messageText(i));
    QCoreApplication::sendPostedEvents();
    view.repaint();
    return watch.elapsed();
}

// The medians of the two clocks are taken separately and need not come from the same run. Runs of
// (10, 9), (12, 5) and (11, 4) ms give 11 ms wall and 5 ms CPU.
Timing medianOf(const std::vector<Timing> &runs)
{
    std::vector<double> wall, cpu;
    for (const Timing &t : runs) {
        wall.push_back(t.wallMs);
        cpu.push_back(t.cpuMs);
    }
    return {median(wall), median(cpu)};
}

void firstRefreshes(int reps, const zelkor::bench::WorkspaceGenOptions &options, bool withOldLog)
{
    // Only the message count differs between the two option sets, the seed included, so the ratio
    // of their times shows what the messages cost.
    zelkor::bench::WorkspaceGenOptions without = options;
    without.messages = 0;
    const QJsonObject objWith = zelkor::bench::generateWorkspaceObject(options);
    const QJsonObject objWithout = zelkor::bench::generateWorkspaceObject(without);
    std::vector<Timing> runsWith, runsWithout, runsNewLog;
    firstRefresh(objWithout);  // warm-up: fonts, style sheet, caches of the process
    // The three kinds of run alternate, so a slow spell of the machine weighs on all of them and
    // not on one side of a ratio.
    for (int i = 0; i < reps; ++i) {
        runsWithout.push_back(firstRefresh(objWithout));
        runsWith.push_back(firstRefresh(objWith));
        runsNewLog.push_back(newLog(options.messages));
    }
    // The lower bound of 1e-3 ms in the ratios below keeps a time of zero from being a divisor.
    const Timing with = medianOf(runsWith), bare = medianOf(runsWithout), batched = medianOf(runsNewLog);
    std::printf("first refresh, %d clips: %d messages %.1f ms (GUI-thread CPU %.1f ms), no messages "
                "%.1f ms (CPU %.1f ms), ratio %.2f, CPU ratio %.2f (goal <= 50 ms)\n",
                options.timelines * options.tracksPerTimeline * options.clipsPerTrack, options.messages,
                with.wallMs, with.cpuMs, bare.wallMs, bare.cpuMs, with.wallMs / std::max(bare.wallMs, 1e-3),
                with.cpuMs / std::max(bare.cpuMs, 1e-3));
    std::printf("%d log lines and one paint, batched: %.1f ms (CPU %.1f ms)\n", options.messages,
                batched.wallMs, batched.cpuMs);
    if (withOldLog) {
        // The old way runs once and is set against the median of the batched runs.
        const Timing old = oldLog(options.messages);
        std::printf("the same with one list item and one scroll per line: %.1f ms (CPU %.1f ms), "
                    "batched/old %.4f (CPU %.4f)\n",
                    old.wallMs, old.cpuMs, batched.wallMs / std::max(old.wallMs, 1e-3),
                    batched.cpuMs / std::max(old.cpuMs, 1e-3));
    }
}

// The stand-in for a backend whose agent floods the conversation; lives on its own thread.
struct FloodServer {
    // home lives on this thread and serves as the address for calls into it: a lambda invoked on
    // home runs on the server's thread. The blocking calls wait for that thread, so making one
    // from the server's thread itself would deadlock.
    QThread thread;
    QObject home;
    ScriptedServer *server = nullptr;
    // Not owned. It must be started before the server is built and must outlive it, because the
    // ping handler reads it.
    QElapsedTimer *clock = nullptr;
    // Guards pingsMs, which the server's thread fills and the GUI thread reads. pushed needs no
    // lock, as it is touched only on the server's thread.
    QMutex mutex;
    std::vector<qint64> pingsMs;
    qint64 pushed = 0;

    explicit FloodServer(QElapsedTimer *sharedClock) : clock(sharedClock)
    {
        thread.start();
        home.moveToThread(&thread);
        // The server is created on the thread that will run it, because a QObject belongs to the
        // thread that creates it. The call blocks until the routes are set, so baseUrl() can be
        // used as soon as the constructor returns.
        QMetaObject::invokeMethod(&home, [this] {
            server = new ScriptedServer;
            zelkor::bench::WorkspaceGenOptions small;
            small.timelines = 5;
            small.clipsPerTrack = 20;
            small.notes = 20;
            small.messages = 0;
            const QJsonObject ws = zelkor::bench::generateWorkspaceObject(small);
            server->route("GET", QStringLiteral("/healthz"), ScriptedReply::raw(200, "ok", "text/plain"));
            server->route("GET", QStringLiteral("/api/workspace"), ScriptedReply::json(ws));
            server->route("GET", QStringLiteral("/api/events"), ScriptedReply::eventStream());
            server->setHandler([this](const RecordedRequest &r) {
                if (r.path == QStringLiteral("/api/ui/ping")) {
                    QMutexLocker lock(&mutex);
                    // Stamped from the clock shared with flood(), so ping times can be compared
                    // directly with the start and end it notes.
                    pingsMs.push_back(clock->elapsed());
                }
                return ScriptedReply::json({{"ok", true}});
            });
        }, Qt::BlockingQueuedConnection);
    }
    ~FloodServer()
    {
        // The server is deleted on its own thread while that thread still runs. Only then is the
        // thread stopped and waited for, since a QThread must not be destroyed while running.
        QMetaObject::invokeMethod(&home, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QString baseUrl() const { return server->baseUrl(); }
    int openStreams()
    {
        int n = 0;
        QMetaObject::invokeMethod(&home, [&] { n = server->openStreamCount(); }, Qt::BlockingQueuedConnection);
        return n;
    }
    // Pushes `rate` message events a second for `seconds`, on the server's thread; returns at once.
    void flood(int rate, int seconds)
    {
        QMetaObject::invokeMethod(&home, [this, rate, seconds] {
            auto *timer = new QTimer(&home);
            auto *t = new QElapsedTimer;
            t->start();
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, &home, [this, timer, t, rate, seconds] {
                // Capping the time makes the last batch end exactly at rate * seconds, the total
                // flood() waits for: 10000 * 10000 / 1000 = 100,000 events with the default
                // arguments.
                const qint64 elapsed = std::min<qint64>(t->elapsed(), qint64(seconds) * 1000);
                // The number due follows from the time passed and not from the count of timer
                // runs, so a late run catches up. At 10,000 events a second a run after 5 ms
                // pushes 50 events, and one after 20 ms pushes 200.
                const qint64 due = elapsed * rate / 1000;
                QByteArray bytes;
                for (; pushed < due; ++pushed) {
                    const QJsonObject msg{{"id", QStringLiteral("f%1").arg(pushed)},
                                          {"author", "agent"},
                                          {"text", messageText(pushed)}};
                    // A server-sent event ends with a blank line. Compact JSON contains no line
                    // breaks, so the message fits on one data line.
                    bytes += "event: message\ndata: " + QJsonDocument(msg).toJson(QJsonDocument::Compact) + "\n\n";
                }
                if (!bytes.isEmpty())
                    server->pushRaw(bytes);
                if (elapsed >= qint64(seconds) * 1000) {
                    timer->stop();
                    timer->deleteLater();
                    delete t;
                }
            });
            timer->start(5);
        });
    }
    qint64 pushedCount()
    {
        qint64 n = 0;
        QMetaObject::invokeMethod(&home, [&] { n = pushed; }, Qt::BlockingQueuedConnection);
        return n;
    }
    double longestPingGapMs(qint64 fromMs, qint64 toMs)
    {
        QMutexLocker lock(&mutex);
        double longest = 0;
        qint64 prev = -1;
        for (qint64 at : pingsMs) {
            // Any gap that overlaps the window counts in full, even if it began before or ended
            // after it. With pings at 3000, 6000 and 9500 and a window from 4000 to 9000, the gaps
            // are 3000 and 3500, and the result is 3500.
            if (prev >= 0 && at >= fromMs && prev <= toMs)
                longest = std::max(longest, double(at - prev));
            prev = at;
        }
        // A ping that is still due at the end counts as a gap up to then.
        if (prev >= 0 && prev < toMs)
            longest = std::max(longest, double(toMs - prev));
        return longest;
    }
};

void flood(int rate, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    FloodServer server(&clock);
    // Replaces the address set in main(), before the client is built. The client is also declared
    // after the server, so it is destroyed first and never outlives its backend.
    qputenv("ORVEX_BACKEND", server.baseUrl().toUtf8());
    auto app = std::make_unique<AppComposition>();
    app->window()->resize(1400, 900);
    app->window()->show();
    qint64 received = 0;
    QObject::connect(app->connection(), &zelkor::ConnectionController::eventReceived, app.get(),
                     [&received](const zelkor::AgentEventDto &) { ++received; });
    // Waits for both sides: the overlay gone from the window, and one event stream open at the
    // server. Events pushed before the stream is open would not reach the client and the count
    // could not be met.
    if (!QTest::qWaitFor([&] { return app->window()->overlay()->isHidden() && server.openStreams() == 1; },
                         30000)) {
        std::printf("flood: the window never connected\n");
        return;
    }
    turnLoop(200);

    BlockMonitor monitor;
    monitor.start();
    turnLoop(3000);
    monitor.stop();
    // Copied now because the next start() resets the monitor.
    const double idleMs = monitor.longestMs();
    const double idleCpuMs = monitor.longestCpuMs();

    const qint64 floodStart = clock.elapsed();
    monitor.start();
    server.flood(rate, seconds);
    turnLoop(seconds * 1000);
    const qint64 total = qint64(rate) * seconds;
    QElapsedTimer drain;
    drain.start();
    // Ends when every event has arrived or after 60 s. If some are lost the full time is spent,
    // and the printed count shows how many are missing.
    while (received < total && drain.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double drainMs = double(drain.elapsed());
    // Gives the timer more runs before the watch stops. A gap is recorded only when the next run
    // ends it, so a block at the very end of the drain would otherwise go uncounted.
    turnLoop(200);
    monitor.stop();
    const qint64 floodEnd = clock.elapsed();
    const double pingGap = server.longestPingGapMs(floodStart, floodEnd);
    const QStringList lines = app->messageLog()->lines();

    std::printf("flood of %d message events/s for %d s: %lld of %lld received, drained %.0f ms after the "
                "last was sent\n",
                rate, seconds, static_cast<long long>(received), static_cast<long long>(total), drainMs);
    std::printf("longest GUI-thread block: %.1f ms under the flood, %.1f ms idle, ratio %.2f; %d blocks "
                "over one frame (goal <= 50 ms)\n",
                monitor.longestMs(), idleMs, idleMs > 0 ? monitor.longestMs() / idleMs : 0,
                monitor.overFrame());
    std::printf("the same in GUI-thread CPU time: %.1f ms under the flood (%.1f s after it began), %.1f ms "
                "idle, ratio %.2f\n",
                monitor.longestCpuMs(), monitor.longestCpuAtMs() / 1000, idleCpuMs,
                idleCpuMs > 0 ? monitor.longestCpuMs() / idleCpuMs : 0);
    // The period is a literal here and does not follow a change in the client. A longest interval
    // of 3300 ms prints a ratio of 1.10.
    std::printf("keep-alive ping: longest interval %.0f ms, ratio %.2f to its %d ms period\n", pingGap,
                pingGap / 3000.0, 3000);
    std::printf("log: %lld lines, newest \"%s\"\n", static_cast<long long>(lines.size()),
                lines.isEmpty() ? "" : qPrintable(lines.last().left(40)));
}

// Accepts only the form name=value, and the first match wins. "--rate=5000" gives 5000, "--rate"
// alone is passed over, and a value that is not a number gives 0. After a match of n characters,
// index n is at worst the terminating zero, so the read stays inside the string.
int intArg(int argc, char **argv, const char *name, int fallback)
{
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return std::atoi(argv[i] + n + 1);
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before QApplication, which picks its platform plugin when it is constructed.
    zelkor::bench::defaultToOffscreen();
    // The refresh runs against no backend at all.
    qputenv("ORVEX_BACKEND", "http://127.0.0.1:9");
    qputenv("ORVEX_NO_AUTOSTART", "1");
    QApplication app(argc, argv);
    const int reps = intArg(argc, argv, "--reps", 5);
    const int rate = intArg(argc, argv, "--rate", 10000);
    const int seconds = intArg(argc, argv, "--seconds", 10);
    // "--refresh=0" skips this part and "--flood=0" the other. The refreshes have to come first,
    // because flood() points the backend variable at its own server.
    if (intArg(argc, argv, "--refresh", 1)) {
        zelkor::bench::WorkspaceGenOptions options;  // 60,000 clips
        options.messages = 1000;
        firstRefreshes(reps, options, intArg(argc, argv, "--old-log", 1) != 0);
        options.timelines = 10;  // 2,000 clips
        // 10 timelines of 3 tracks with 67 clips make 2,010, the number the report prints.
        options.clipsPerTrack = 67;
        // The old log's time depends on the message count and not on the clips, so it is not
        // measured again.
        firstRefreshes(reps, options, false);
    }
    if (intArg(argc, argv, "--flood", 1))
        flood(rate, seconds);
    return 0;
}
