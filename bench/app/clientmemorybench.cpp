#include "common/standin.h"
#include "common/workspacegen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <unistd.h>

// The client's peak resident memory once it has loaded a large workspace from the stand-in
// backend, as a multiple of the snapshot's JSON size; a client loading a tiny workspace in the
// same run gives the part that does not depend on the workspace.
namespace {

constexpr int kTimeoutMs = 180000;

struct Memory {
    double peakMb = -1;
    double residentMb = -1;
    double idleCpuMsPerSec = -1;  // CPU used while nothing happens, after loading
};

constexpr int kIdleWindowMs = 5000;


QByteArray procFile(qint64 pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double statusMb(const QByteArray &status, const char *field)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

// User plus system CPU time in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    const QByteArray stat = procFile(pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// Starts the backend on the snapshot and the client against it; the client counts as loaded
// once it has used no CPU for two seconds.
Memory measure(const QByteArray &snapshot)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !zelkor::bench::writeStandInWorkspace(dir.path(), snapshot))
        return {};
    QProcess server;
    const QString address = zelkor::bench::startStandIn(
        server, QStringLiteral(ZELKOR_SERVER_EXE_PATH), {"-ws", dir.path(), "-addr", "127.0.0.1:0", "-no-journal"},
        kTimeoutMs);
    if (address.isEmpty())
        return {};
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORVEX_BACKEND", address);
    env.insert("ORVEX_NO_AUTOSTART", "1");
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(ZELKOR_CLIENT_EXE_PATH), {});
    Memory m;
    if (client.waitForStarted(kTimeoutMs)) {
        const qint64 pid = client.processId();
        qint64 lastTicks = -1;
        QElapsedTimer idle;
        idle.start();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kTimeoutMs && client.state() == QProcess::Running) {
            QThread::msleep(250);
            const qint64 ticks = cpuTicks(pid);
            if (ticks != lastTicks) {
                lastTicks = ticks;
                idle.restart();
            } else if (idle.elapsed() >= 2000 && timer.elapsed() > 3000) {
                const QByteArray status = procFile(pid, "status");
                m.peakMb = statusMb(status, "VmHWM:");
                m.residentMb = statusMb(status, "VmRSS:");
                const qint64 before = cpuTicks(pid);
                QThread::msleep(kIdleWindowMs);
                const qint64 ticks = cpuTicks(pid) - before;
                m.idleCpuMsPerSec = double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK)) / (kIdleWindowMs / 1000.0);
                break;
            }
        }
    }
    client.kill();
    client.waitForFinished();
    server.kill();
    server.waitForFinished();
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    zelkor::bench::WorkspaceGenOptions tiny;
    tiny.timelines = 1;
    tiny.tracksPerTimeline = 2;
    tiny.clipsPerTrack = 10;
    tiny.notes = 5;
    tiny.messages = 5;
    tiny.media = 5;
    tiny.groups = 1;
    tiny.issues = 1;
    tiny.selections = 1;
    const zelkor::bench::WorkspaceGenOptions large;  // 60,000 clips
    const QByteArray tinyJson = zelkor::bench::generateWorkspaceJson(tiny);
    const QByteArray largeJson = zelkor::bench::generateWorkspaceJson(large);
    // For profiling the client by hand: writes the large workspace as the stand-in keeps it.
    if (argc == 3 && qstrcmp(argv[1], "--write") == 0)
        return zelkor::bench::writeStandInWorkspace(QString::fromLocal8Bit(argv[2]), largeJson) ? 0 : 1;
    const double largeMb = double(largeJson.size()) / (1024 * 1024);
    const Memory base = measure(tinyJson);
    const Memory loaded = measure(largeJson);
    if (base.peakMb < 0 || loaded.peakMb < 0) {
        std::fprintf(stderr, "the client did not load (backend %s, client %s)\n", ZELKOR_SERVER_EXE_PATH,
                     ZELKOR_CLIENT_EXE_PATH);
        return 1;
    }
    std::printf("client with %d clips: peak resident %.1f MB, resident %.1f MB, snapshot %.1f MB\n",
                large.timelines * large.tracksPerTimeline * large.clipsPerTrack, loaded.peakMb,
                loaded.residentMb, largeMb);
    std::printf("client with a tiny workspace: peak resident %.1f MB\n", base.peakMb);
    std::printf("CPU while idle after loading: %.1f ms/s with %d clips, %.1f ms/s with the tiny workspace\n",
                loaded.idleCpuMsPerSec, large.timelines * large.tracksPerTimeline * large.clipsPerTrack,
                base.idleCpuMsPerSec);
    std::printf("peak resident / JSON size: %.2f (goal <= 6); above the tiny workspace's: %.2f\n",
                loaded.peakMb / largeMb, (loaded.peakMb - base.peakMb) / largeMb);
    return 0;
}
