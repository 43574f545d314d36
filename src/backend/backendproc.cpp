#include "backend/backendproc.h"

#include "backend/backendlocate.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace zelkor {

namespace {

const char *const kReusedText = "已有后端在跑，直接复用（不动它）。";
const char *const kNotFoundText =
    "没找到 server\\bin\\zelkor.exe，无法自动启动后端（可设 ORVEX_BACKEND 指向已有实例）。";
const char *const kStartFailedText = "启动后端失败: %1";
const char *const kProcessErrorText = "启动后端失败: %1 (%2)";
const char *const kCrashedText = "本客户端启动的后端进程意外结束（被终止或崩溃）。";
const char *const kExitedText = "本客户端启动的后端进程已退出（退出码 %1）。";
const char *const kNotReadyText =
    "后端启动了但 15 秒内没就绪，请查看 workspace\\logs\\ 或手动运行 scripts\\start_backend.cmd。";

constexpr int kProbeTimeoutMs = 2000;
constexpr int kStartTimeoutMs = 3000;
constexpr int kPollCount = 60;
constexpr int kPollIntervalMs = 250;
constexpr int kStopWaitMs = 4000;
constexpr int kLastWaitMs = 1000;

// The backend's console output goes to a file that is cut back when it grows past this size;
// the previous contents are kept once, beside it.
constexpr qint64 kOutputLogCap = 4 * 1024 * 1024;
constexpr int kOutputLogCheckMs = 5000;

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void rotateIfLarge(const QString &path)
{
    QFile file(path);
    if (file.size() <= kOutputLogCap)
        return;
    const QString previous = path + QStringLiteral(".1");
    QFile::remove(previous);
    QFile::copy(path, previous);
    // The backend writes in append mode, so cutting the file to nothing lets it carry on at 0.
    file.resize(0);
}

} // namespace

BackendProc::BackendProc(QObject *parent)
    : QObject(parent)
    , m_probeNet(new QNetworkAccessManager(this))
{
}

BackendProc::~BackendProc()
{
    stop();
}

QString BackendProc::resolveBackendUrl()
{
    return resolveBackendUrlIn(QCoreApplication::applicationDirPath(), qgetenv("ORVEX_BACKEND"));
}

QString BackendProc::findBackendExe()
{
    return findBackendExeIn(QCoreApplication::applicationDirPath(), qgetenv("ORVEX_BACKEND_EXE"),
                            backendExeNames());
}

qint64 BackendProc::processId() const
{
    return m_process ? m_process->processId() : 0;
}

bool BackendProc::probe(const QString &address)
{
    QNetworkReply *reply = m_probeNet->get(QNetworkRequest(QUrl(address + QStringLiteral("/healthz"))));
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(kProbeTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    if (!reply->isFinished()) {
        // A backend that accepts without answering must not keep the connection open meanwhile.
        disconnect(reply, nullptr, &loop, nullptr);
        reply->abort();
    }
    reply->deleteLater();
    return ok;
}

void BackendProc::ensureRunning(const QString &address)
{
    m_address = address;
    if (probe(address)) {
        emit logLine(QString::fromUtf8(kReusedText));
        emit finished(true, true, QString());
        return;
    }
    if (autostartDisabled(qgetenv("ORVEX_NO_AUTOSTART"))) {
        emit finished(false, false, QString());
        return;
    }
    const QString exe = findBackendExe();
    if (exe.isEmpty()) {
        emit finished(false, false, QString::fromUtf8(kNotFoundText));
        return;
    }
    const QString root = backendRootFor(exe);

    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(exe);
    process->setArguments(backendArguments(exe, address));
    process->setWorkingDirectory(root);
    process->setProcessChannelMode(QProcess::MergedChannels);
    routeOutput(process, root);
#ifdef Q_OS_LINUX
    // The parent-death signal ends the backend with the client, however the client ends. It is
    // SIGTERM, on which the backend saves and exits; SIGKILL would cut it off mid-write.
    const pid_t clientPid = ::getpid();
    process->setChildProcessModifier([clientPid] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != clientPid)
            ::_exit(127);  // the client died before the signal was armed
    });
#endif
    connect(process, &QProcess::started, this,
            [process] { attachToKillOnCloseJob(process->processId()); });
    connect(process, &QProcess::errorOccurred, this, [this, exe](QProcess::ProcessError code) {
        emit logLine(QString::fromUtf8(kProcessErrorText).arg(exe).arg(int(code)));
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        // A process that stop() let go, or one that never became the backend, is no news.
        if (process != m_process)
            return;
        m_process = nullptr;
        process->deleteLater();
        emit processExited(status == QProcess::CrashExit ? QString::fromUtf8(kCrashedText)
                                                         : QString::fromUtf8(kExitedText).arg(exitCode));
    });

    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(kStartTimeoutMs)) {
        const QString reason = process->errorString();
        process->deleteLater();
        m_process = nullptr;
        emit finished(false, false, QString::fromUtf8(kStartFailedText).arg(reason));
        return;
    }

    QPointer<QProcess> started(process);
    for (int i = 0; i < kPollCount; ++i) {
        waitMs(kPollIntervalMs);
        if (probe(address)) {
            emit finished(false, true, QString());
            return;
        }
        if (!started || started->state() == QProcess::NotRunning)
            break;
    }
    emit finished(false, false, QString::fromUtf8(kNotReadyText));
}

void BackendProc::routeOutput(QProcess *process, const QString &root)
{
    m_outputLog.clear();
    const QString workspace = root + QStringLiteral("/workspace");
    const QString logs = workspace + QStringLiteral("/logs");
    if (!QFileInfo(workspace).isDir() || !QDir().mkpath(logs)) {
        process->setStandardOutputFile(QProcess::nullDevice());
        return;
    }
    m_outputLog = logs + QStringLiteral("/backend-console.log");
    rotateIfLarge(m_outputLog);
    process->setStandardOutputFile(m_outputLog, QIODevice::Append);
    if (!m_logCapTimer) {
        m_logCapTimer = new QTimer(this);
        m_logCapTimer->setInterval(kOutputLogCheckMs);
        connect(m_logCapTimer, &QTimer::timeout, this, &BackendProc::capOutputLog);
    }
    m_logCapTimer->start();
}

void BackendProc::capOutputLog()
{
    if (m_outputLog.isEmpty() || !m_process) {
        m_logCapTimer->stop();
        return;
    }
    rotateIfLarge(m_outputLog);
}

bool BackendProc::attachToKillOnCloseJob(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_LINUX
    // Every backend started here arms its parent-death signal before it runs; the guard holds
    // while the process is still this client's child.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    if (afterName < 0)
        return false;
    const QList<QByteArray> fields = line.mid(afterName + 2).split(' ');
    return fields.size() > 1 && fields.at(1).toLongLong() == qint64(::getpid());
#elif defined(Q_OS_WIN)
    // One job for the client's life: the system closes it when the client ends, and the
    // kill-on-close limit then ends every backend assigned to it.
    static HANDLE job = nullptr;
    HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    if (!job) {
        job = ::CreateJobObjectW(nullptr, nullptr);
        if (!job) {
            ::CloseHandle(process);
            return false;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info))) {
            ::CloseHandle(job);
            job = nullptr;
            ::CloseHandle(process);
            return false;
        }
    }
    const bool assigned = ::AssignProcessToJobObject(job, process) != FALSE;
    ::CloseHandle(process);
    return assigned;
#else
    return false;
#endif
}

void BackendProc::stop()
{
    if (!m_process)
        return;
    QProcess *process = m_process;
    m_process = nullptr;
    if (m_logCapTimer)
        m_logCapTimer->stop();
    // A deliberate stop is not a failure of the backend.
    disconnect(process, &QProcess::errorOccurred, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
#ifdef Q_OS_UNIX
        // Asked first, so that the backend saves on its way out; forced only when it hangs.
        process->terminate();
        if (!process->waitForFinished(kStopWaitMs)) {
            process->kill();
            process->waitForFinished(kLastWaitMs);
        }
#else
        // A console program ignores the close message that terminate() sends on Windows.
        process->kill();
        if (!process->waitForFinished(kStopWaitMs)) {
            process->terminate();
            process->waitForFinished(kLastWaitMs);
        }
#endif
    }
    process->deleteLater();
}

} // namespace zelkor
