/*
 * Turns the command line into ServerOptions, starts the server and runs the Qt event loop until a
 * signal ends it. Arguments are read first, so a bad one exits with 2 before anything is opened,
 * and -demo creates its workspace and exits without serving. The listen address is then resolved,
 * and one that is not loopback is refused unless the command line allows it. Signal handling is in
 * place before the server starts, and the exit code tells whether start and shutdown succeeded.
 */
#include "core/demo.h"
#include "core/httpserver.h"
#include "core/serverapp.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <memory>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace zelkor::server;

namespace {

#ifdef Q_OS_UNIX
// The handler writes to [0] and the notifier in main watches [1]. A signal handler gets nothing
// but the signal number, so the pair has to be global.
int g_signalFds[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up and quits normally.
void onSignal(int)
{
    // The value is never looked at: a readable byte on the other end is enough to make the
    // notifier fire.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalFds[0], &c, 1);
}
#endif

void printErr(const QString& text)
{
    std::fprintf(stderr, "zelkor: %s\n", qPrintable(text));
}

#ifdef Q_OS_UNIX
// Many open connections and media files are normal for a server; the soft limit is often far
// below what the system allows this process.
void raiseFileLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return;
    // An unlimited hard limit gives no number to aim for, so 65536 is used instead. With soft 1024
    // and hard 4096 the soft limit becomes 4096.
    const rlim_t want = lim.rlim_max == RLIM_INFINITY ? rlim_t(65536) : lim.rlim_max;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want)
        return;
    // Only the soft limit moves, which needs no privilege while it stays within the hard one. If
    // the call fails, the old limit simply stays.
    lim.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}
#endif

// A timeout in seconds (fractions allowed) to milliseconds; false when it is not a positive number.
bool parseTimeout(const QString& text, int* ms)
{
    bool ok = false;
    const double s = text.toDouble(&ok);
    // Written as !(s > 0) so that NaN is refused too. The cap of 86400 keeps s * 1000 well inside
    // an int. "2.5" gives 2500, and "0.0004" would truncate to 0 but is lifted to 1 ms.
    if (!ok || !(s > 0) || s > 86400)
        return false;
    *ms = std::max(1, int(s * 1000));
    return true;
}

const char* kUsage =
    "usage: zelkor [-ws <dir>] [-addr <host:port>] [-allow-remote] [-headless] [-no-journal]\n"
    "              [-header-timeout <s>] [-idle-timeout <s>]\n"
    "       zelkor -demo <dir>\n"
    "  -ws <dir>          workspace folder (default ./workspace)\n"
    "  -addr <host:port>  listen address (default 127.0.0.1:8617; port 0 picks a free port,\n"
    "                     the bound address is printed on stdout as \"listening on http://host:port\")\n"
    "  -allow-remote      allow a listen address that is not loopback\n"
    "  -headless          report ui.headless = true (no window is expected)\n"
    "  -no-journal        do not journal each change before answering; a crash then loses\n"
    "                     the changes of the last half second (for measurements)\n"
    "  -header-timeout <s> seconds a request head may take to arrive (default 10)\n"
    "  -idle-timeout <s>  seconds a kept-alive connection may sit without a request, or a body\n"
    "                     without arriving (default 60)\n"
    "  -demo <dir>        create a demo workspace in <dir> and exit\n";

bool parseAddr(const QString& text, QHostAddress* address, quint16* port)
{
    // The last colon splits off the port, so an IPv6 host keeps its own colons: "[::1]:8617" gives
    // host "[::1]" and port 8617. An empty host, as in ":8617", is refused.
    const int colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    // The brackets only separate an IPv6 address from its port; QHostAddress parses the address
    // without them.
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        *address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address->setAddress(host)) {
        // This lookup blocks, which holds up nothing here because the event loop is not running
        // yet. When a name has several addresses, the first one is used.
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.addresses().isEmpty())
            return false;
        *address = info.addresses().first();
    }
    *port = quint16(p);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelkor"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ServerApp::kVersion));

    ServerOptions options;
    QString addr = QStringLiteral("127.0.0.1:8617"), demoDir;
    bool allowRemote = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // Lets "--ws" work like "-ws" by dropping one dash.
        if (a.startsWith(QLatin1String("--")))
            a.remove(0, 1);
        // An option that needs a value but stands last matches no branch of its own and ends up in
        // the error branch below.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("-ws") && hasValue) {
            options.wsRoot = args[++i];
        } else if (a == QLatin1String("-addr") && hasValue) {
            addr = args[++i];
        } else if (a == QLatin1String("-demo") && hasValue) {
            demoDir = args[++i];
        } else if (a == QLatin1String("-allow-remote")) {
            allowRemote = true;
        } else if (a == QLatin1String("-headless")) {
            options.headless = true;
        } else if (a == QLatin1String("-no-journal")) {
            options.journal = false;
        } else if ((a == QLatin1String("-header-timeout") || a == QLatin1String("-idle-timeout")) && hasValue) {
            int* target = a == QLatin1String("-header-timeout") ? &options.headerTimeoutMs : &options.idleTimeoutMs;
            if (!parseTimeout(args[++i], target)) {
                // The index was advanced in the parseTimeout call, so args[i] is now the refused
                // value while a still names the option.
                printErr(QStringLiteral("%1 needs a number of seconds above 0, not \"%2\"").arg(a, args[i]));
                return 2;
            }
        } else if (a == QLatin1String("-h") || a == QLatin1String("-help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            printErr(QStringLiteral("unknown or incomplete argument \"%1\"").arg(args[i]));
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // Handled before the address is read, so -demo works whatever -addr says.
    if (!demoDir.isEmpty()) {
        QString error;
        if (!createDemoWorkspace(demoDir, &error)) {
            printErr(error);
            return 1;
        }
        std::printf("demo workspace created in %s\n", qPrintable(demoDir));
        return 0;
    }

    if (!parseAddr(addr, &options.address, &options.port)) {
        printErr(QStringLiteral("cannot read the listen address \"%1\" (expected host:port)").arg(addr));
        return 2;
    }
    if (!options.address.isLoopback()) {
        if (!allowRemote) {
            printErr(QStringLiteral("refusing to listen on %1, which is not a loopback address "
                                    "(start with -allow-remote to do it anyway)").arg(addr));
            return 2;
        }
        printErr(QStringLiteral("warning: listening on %1; anyone who can reach it can read and change "
                                "this workspace").arg(addr));
    }

#ifdef Q_OS_UNIX
    // Declared outside the if so that the notifier lives as long as the event loop that serves it.
    std::unique_ptr<QSocketNotifier> notifier;
    // The handlers are installed only once the pair exists. If it cannot be made, SIGINT and
    // SIGTERM keep their default action and end the process without shutdown().
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) == 0) {
        notifier = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
    // A file-size limit then fails the write with an error the store reports, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    ServerApp server;
    QString error;
    if (!server.start(options, &error)) {
        printErr(error);
        return 1;
    }
    // Printed only after start(), because with port 0 the real port is not known earlier.
    std::printf("zelkor %s listening on http://%s workspace %s\n", ServerApp::kVersion,
                qPrintable(server.address()), qPrintable(options.wsRoot));
    // Standard output is usually buffered in full when it goes to a pipe, so a parent process
    // waiting for this line would not see it without the flush.
    std::fflush(stdout);
    app.exec();
    return server.shutdown() ? 0 : 1;
}
