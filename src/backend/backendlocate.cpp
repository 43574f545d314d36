/*
 * Turns the client's directory and raw environment bytes into a backend address, an executable
 * path and the command line that starts it. For both address and executable, a usable environment
 * value wins over what is found on disk. The address then falls back to a local default, while the
 * executable search can come back empty. Nothing is remembered between calls, but the disk is read
 * each time, so results follow the files present at that moment.
 */
#include "backend/backendlocate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace zelkor {

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Climbs up to `levels` parents; a level that cannot be climbed is skipped silently.
QDir climb(const QString &dirPath, int levels)
{
    QDir dir(dirPath);
    for (int i = 0; i < levels; ++i)
        dir.cdUp();
    return dir;
}

QString firstExisting(const QStringList &candidates)
{
    // Order is priority: the first path that exists wins, and an empty string means none did.
    for (const QString &path : candidates) {
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

} // namespace

QString defaultBackendUrl()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(kDefaultBackendPort);
}

QString backendUrlFromEnvFile(const QByteArray &content)
{
    QByteArray bytes = content;
    if (bytes.startsWith(kUtf8Bom))
        bytes.remove(0, kUtf8Bom.size());
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        // Trimming also drops the carriage return that a file with Windows line endings leaves
        // before each newline.
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first '=' splits the line, so a value may contain more of them. A result of -1
        // (no '=') or 0 (no key) skips the line.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        if (value.startsWith(QLatin1Char('"')))
            value.remove(0, 1);
        if (value.endsWith(QLatin1Char('"')))
            value.chop(1);
        // A matching key whose value does not begin with "http" is passed over and the scan goes
        // on, so the first usable line wins. The prefix also admits https.
        if (key.compare(QLatin1String("ORVEX_BACKEND"), Qt::CaseInsensitive) == 0
            && value.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            return value;
    }
    return QString();
}

QString resolveBackendUrlIn(const QString &clientDir, const QByteArray &envValue)
{
    // A value of nothing but whitespace counts as unset.
    const QString fromEnv = QString::fromUtf8(envValue).trimmed();
    if (!fromEnv.isEmpty())
        return fromEnv;
    // With the client in /opt/app/client/bin this reads /opt/app/workspace/.env. A file that
    // cannot be opened or names no backend leads to the default address.
    QFile file(climb(clientDir, 2).path() + QStringLiteral("/workspace/.env"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString fromFile = backendUrlFromEnvFile(file.readAll());
        if (!fromFile.isEmpty())
            return fromFile;
    }
    return defaultBackendUrl();
}

QStringList backendExeNames()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("zelkor.exe"), QStringLiteral("orvexd.exe")};
#else
    return {QStringLiteral("zelkor"), QStringLiteral("orvexd")};
#endif
}

QString findBackendExeIn(const QString &clientDir, const QByteArray &envValue,
                         const QStringList &names)
{
    // A path that does not exist is not an error here; the search below runs as if the variable
    // were unset.
    const QString fromEnv = QString::fromUtf8(envValue).trimmed();
    if (!fromEnv.isEmpty() && QFileInfo::exists(fromEnv))
        return fromEnv;
    // Names are the outer loop, so the first name is looked for in every place before the second
    // is tried: a match for it several levels up beats the second name right beside the client.
    for (const QString &name : names) {
        const QString found = firstExisting({clientDir + QLatin1Char('/') + name,
                                             clientDir + QStringLiteral("/server/bin/") + name});
        if (!found.isEmpty())
            return found;
        // Restarts from the client's directory for each name, then tries server/bin under up to
        // six parents, nearest first, stopping early at the root.
        QDir dir(clientDir);
        for (int level = 0; level < 6; ++level) {
            if (!dir.cdUp())
                break;
            const QString candidate = dir.absolutePath() + QStringLiteral("/server/bin/") + name;
            if (QFileInfo::exists(candidate))
                return candidate;
        }
    }
    return QString();
}

bool autostartDisabled(const QByteArray &envValue)
{
    return envValue == "1";
}

QString backendRootFor(const QString &exePath)
{
    // absolutePath() already drops the file name, so /opt/app/server/bin/orvexd gives /opt/app.
    return climb(QFileInfo(exePath).absolutePath(), 2).absolutePath();
}

QStringList backendArguments(const QString &exePath, const QString &address)
{
    QStringList args;
    const QString workspace = backendRootFor(exePath) + QStringLiteral("/workspace");
    // Without a workspace directory the -ws option is left out altogether.
    if (QFileInfo(workspace).isDir())
        args << QStringLiteral("-ws") << workspace;
    const QUrl url(address, QUrl::TolerantMode);
    args << QStringLiteral("-addr")
         << QStringLiteral("%1:%2").arg(url.host(QUrl::FullyDecoded)).arg(url.port(80));
    return args;
}

} // namespace zelkor
