/*
 * Launches a child process and polls its standard output for the address it listens on, giving up
 * when the time runs out or the process exits.
 */
#include "common/standin.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

namespace zelkor::bench {

QString startStandIn(QProcess &server, const QString &exe, const QStringList &arguments, int timeoutMs)
{
    server.start(exe, arguments);
    if (!server.waitForStarted(timeoutMs))
        return QString();
    static const QRegularExpression re(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        // Output is kept across reads, since the line may arrive in pieces.
        out += server.readAllStandardOutput();
        if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch())
            return m.captured(1);
    }
    return QString();
}

} // namespace zelkor::bench
