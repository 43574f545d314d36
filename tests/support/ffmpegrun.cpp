/*
 * Runs ffmpeg and waits up to 60 s; a failed start, timeout, crash or nonzero exit gives false,
 * and success leaves error untouched.
 */
#include "support/ffmpegrun.h"

#include <QProcess>

namespace zelkor::testsupport {

bool runFfmpeg(const QStringList &args, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace zelkor::testsupport
