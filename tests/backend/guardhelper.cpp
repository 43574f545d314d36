// A stand-in client for the kill-on-close test: starts a backend through BackendProc, prints
// the backend's pid and then idles until it is killed.
#include "backend/backendproc.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    zelkor::BackendProc proc;
    bool ready = false;
    QObject::connect(&proc, &zelkor::BackendProc::finished, [&ready](bool, bool ok, const QString &) {
        ready = ok;
    });
    proc.ensureRunning(QString::fromLocal8Bit(argv[1]));
    std::printf("%s %lld %d\n", ready ? "ready" : "failed", static_cast<long long>(proc.processId()),
                zelkor::BackendProc::attachToKillOnCloseJob(proc.processId()) ? 1 : 0);
    std::fflush(stdout);
    return app.exec();
}
