/*
 * Runs an external program through QProcess and reports the outcome once through a callback. A
 * ToolRun is a child of the caller's context and wires its handlers in the constructor, so
 * everything after start() is driven by signals. Output handlers fill m_out and m_err, while the
 * timeout and the output limit record a reason in m_failure and kill the process. onFinished()
 * then weighs that reason, the exit status and stderr, and finish() delivers the result and
 * schedules the run's deletion.
 */
#include "media/toolrunner.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace zelkor {

namespace {

constexpr qsizetype kStderrKeep = 8192;

// Walks from the end past blank lines, so "start\nbad codec\r\n\n" gives "bad codec"; text with
// nothing but white space gives an empty string.
QString lastLine(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

class ToolRun : public QObject {
public:
    ToolRun(const ToolCall& call, QObject* context, ToolCallback done)
        : QObject(context), m_call(call), m_done(std::move(done))
    {
        m_proc = new QProcess(this);
        m_proc->setProgram(call.program);
        m_proc->setArguments(call.args);
        // A program that reads standard input meets its end at once instead of waiting for input
        // nobody will send.
        m_proc->setStandardInputFile(QProcess::nullDevice());
        connect(m_proc, &QProcess::readyReadStandardOutput, this, &ToolRun::readOut);
        connect(m_proc, &QProcess::readyReadStandardError, this, &ToolRun::readErr);
        connect(m_proc, &QProcess::finished, this, &ToolRun::onFinished);
        // A program that fails to start emits no finished signal, so this is its way to finish().
        // Other errors, such as a crash, are left to onFinished().
        connect(m_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                finish(false, QStringLiteral("无法启动 %1").arg(m_call.program));
        });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_failure = QStringLiteral("%1 超过 %2 秒未完成，已终止").arg(m_call.program).arg(m_call.timeoutMs / 1000);
            m_proc->kill();
        });
        // Zero or a negative timeout does not switch the limit off: it becomes 1 ms.
        m_timer.start(std::max(1, call.timeoutMs));
        m_proc->start();
    }

    ~ToolRun() override
    {
        if (m_proc->state() != QProcess::NotRunning) {
            // Disconnecting first matters because waitForFinished() can emit finished, which would
            // run the callback from inside the destructor.
            m_proc->disconnect(this);
            m_proc->kill();
            m_proc->waitForFinished(1000);  // only on teardown, so no zombie outlives the server
        }
    }

private:
    void readOut()
    {
        const QByteArray chunk = m_proc->readAllStandardOutput();
        if (m_call.sink) {
            m_call.sink(chunk);
            return;
        }
        // Exactly outputLimit bytes still pass; one more ends the run. The sink path above returns
        // earlier, so this limit does not apply to it.
        if (m_out.size() + chunk.size() > m_call.outputLimit) {
            if (m_failure.isEmpty())
                m_failure = QStringLiteral("%1 输出过大").arg(m_call.program);
            m_proc->kill();
            return;
        }
        m_out += chunk;
    }

    void readErr()
    {
        m_err += m_proc->readAllStandardError();
        if (m_err.size() > kStderrKeep)
            m_err = m_err.right(kStderrKeep);
    }

    void onFinished(int exitCode, QProcess::ExitStatus status)
    {
        // Bytes may still be unread when the process ends, so both channels are drained before
        // judging. A sink can therefore receive an empty chunk here.
        readOut();
        readErr();
        // Checked before the exit status, since a killed process also counts as crashed and its
        // last stderr line would hide the real reason.
        if (!m_failure.isEmpty()) {
            finish(false, m_failure);
        } else if (status != QProcess::NormalExit || exitCode != 0) {
            QString line = lastLine(m_err);
            if (line.isEmpty())
                line = QStringLiteral("%1 退出码 %2").arg(m_call.program).arg(exitCode);
            finish(false, line);
        } else {
            finish(true, {});
        }
    }

    void finish(bool ok, const QString& error)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        ToolResult r;
        r.ok = ok;
        r.error = error;
        r.errorText = QString::fromUtf8(m_err);
        r.output = ok ? m_out : QByteArray();
        // The callback may destroy the context and this run with it, so it is moved to the stack,
        // deletion is already scheduled, and no member is touched after the call.
        ToolCallback cb = std::move(m_done);
        deleteLater();
        if (cb)
            cb(r);
    }

    ToolCall m_call;
    ToolCallback m_done;
    QProcess* m_proc = nullptr;
    QTimer m_timer;
    QByteArray m_out;
    QByteArray m_err;
    QString m_failure;
    bool m_finished = false;
};

}  // namespace

QPointer<QObject> runTool(const ToolCall& call, QObject* context, ToolCallback done)
{
    // The context owns the run, which also deletes itself after finishing; the QPointer then turns
    // null, so a caller can keep it and test it before deleting.
    return new ToolRun(call, context, std::move(done));
}

ToolPaths ToolPaths::fromEnvironment()
{
    ToolPaths p;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A default stays only while its variable is unset; a variable set to an empty text replaces
    // it.
    p.ffmpeg = env.value(QStringLiteral("ZELKOR_FFMPEG"), p.ffmpeg);
    p.ffprobe = env.value(QStringLiteral("ZELKOR_FFPROBE"), p.ffprobe);
    p.asr = env.value(QStringLiteral("ZELKOR_ASR"), p.asr);
    p.asrModelDir = env.value(QStringLiteral("ZELKOR_ASR_MODEL"), p.asrModelDir);
    return p;
}

}  // namespace zelkor
