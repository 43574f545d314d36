#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

namespace zelkor {

struct ToolResult {
    bool ok = false;
    QByteArray output;  // standard output, unless a sink took it
    QString error;      // the tool's last stderr line, or why it did not run to the end
    QString errorText;  // the end of what it wrote on standard error
};
using ToolCallback = std::function<void(const ToolResult&)>;

struct ToolCall {
    ToolCall(QString prog, QStringList arguments, int timeout)
        : program(std::move(prog)), args(std::move(arguments)), timeoutMs(timeout) {}

    QString program;
    QStringList args;
    int timeoutMs = 60000;
    qint64 outputLimit = 4 * 1024 * 1024;  // standard output kept at most; more fails the run
    std::function<void(const QByteArray&)> sink;  // when set, receives standard output as it arrives
};

// Runs one external program asynchronously (no shell, no waiting on the caller's thread).
// The callback runs once on `context`'s thread; it is never called if `context` is gone.
// Deleting the returned run stops the program without calling back.
QPointer<QObject> runTool(const ToolCall& call, QObject* context, ToolCallback done);

// Where the tools live; overridable so tests can point at a program that fails.
struct ToolPaths {
    QString ffmpeg = QStringLiteral("ffmpeg");
    QString ffprobe = QStringLiteral("ffprobe");
    QString asr = QStringLiteral("pocketsphinx_continuous");
    QString asrModelDir = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    static ToolPaths fromEnvironment();
};

}  // namespace zelkor
