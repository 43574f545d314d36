#include "common/standin.h"
#include "common/workspacegen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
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
// once it has used next to no CPU for two seconds.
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
    // Settings of its own: the window opens at its default size, whatever an earlier run of the
    // client on this machine left behind (a larger window is a larger backing store).
    QTemporaryDir config;
    env.insert("XDG_CONFIG_HOME", config.path());
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(ZELKOR_CLIENT_EXE_PATH), {});
    Memory m;
    if (client.waitForStarted(kTimeoutMs)) {
        const qint64 pid = client.processId();
        // CPU ticks at each sample; loaded once the last two seconds used at most 5 % of a core
        // (timers of an idle window still run now and then).
        const qint64 ticksPerSecond = sysconf(_SC_CLK_TCK);
        constexpr int kSampleMs = 250;
        constexpr int kQuietSamples = 2000 / kSampleMs;
        QList<qint64> samples;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kTimeoutMs && client.state() == QProcess::Running) {
            QThread::msleep(kSampleMs);
            samples.append(cpuTicks(pid));
            if (samples.size() <= kQuietSamples || timer.elapsed() <= 3000
                || samples.last() - samples[samples.size() - 1 - kQuietSamples] > ticksPerSecond * 2 / 20)
                continue;
            const QByteArray status = procFile(pid, "status");
            m.peakMb = statusMb(status, "VmHWM:");
            m.residentMb = statusMb(status, "VmRSS:");
            const qint64 before = cpuTicks(pid);
            QThread::msleep(kIdleWindowMs);
            const qint64 used = cpuTicks(pid) - before;
            m.idleCpuMsPerSec = double(used) * 1000.0 / double(ticksPerSecond) / (kIdleWindowMs / 1000.0);
            break;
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
    // For profiling the client by hand: writes either workspace as the stand-in keeps it.
    if (argc == 3 && (qstrcmp(argv[1], "--write") == 0 || qstrcmp(argv[1], "--write-tiny") == 0)) {
        const QByteArray &json = qstrcmp(argv[1], "--write") == 0 ? largeJson : tinyJson;
        return zelkor::bench::writeStandInWorkspace(QString::fromLocal8Bit(argv[2]), json) ? 0 : 1;
    }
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
