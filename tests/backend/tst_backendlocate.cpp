/*
 * Checks how a client finds its backend: which address it uses, which executable it picks, when
 * automatic start is off and which arguments a launch gets. Each function ending in _data fills a
 * table, and Qt Test runs the function of the same name once per row. The rows describe a folder
 * layout that the test builds in a new temporary root before it calls the lookup. Values of
 * environment variables are passed in as arguments, so the process environment is left alone and
 * rows cannot affect each other.
 */
#include "backend/backendlocate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zelkor;

namespace {

// Creates missing parent folders first, as QFile does not. It returns void because QVERIFY leaves
// a function with a plain return. The file is closed on return, so the content is complete before
// a lookup reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestBackendLocate : public QObject {
    Q_OBJECT
private slots:
    void resolveBackendUrl_data();
    void resolveBackendUrl();
    void findBackendExe_data();
    void findBackendExe();
    void autostartSwitch_data();
    void autostartSwitch();
    void arguments_data();
    void arguments();
};

// The client sits in <root>/client/bin; the address file is <root>/workspace/.env.
void TestBackendLocate::resolveBackendUrl_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QByteArray>("file");  // null: no address file
    QTest::addColumn<QString>("clientDir");  // relative to the temporary root
    QTest::addColumn<QString>("expected");

    const QString client = QStringLiteral("client/bin");
    const QString def = QStringLiteral("http://127.0.0.1:8617");
    // Both sources are present in this row, so it settles the order as well as the trimming.
    QTest::addRow("variable wins over the file, trimmed")
        << QByteArray("  http://10.0.0.1:9  ") << QByteArray("ORVEX_BACKEND=http://file:1") << client
        << "http://10.0.0.1:9";
    // Contrast with the file, where a value that does not start with http is passed over.
    QTest::addRow("variable used without any check of its form")
        << QByteArray("not an address") << QByteArray() << client << "not an address";
    // Space and tab trim down to nothing, which counts the same as an unset variable.
    QTest::addRow("blank variable falls back to the file")
        << QByteArray(" \t ") << QByteArray("ORVEX_BACKEND=http://file:2") << client << "http://file:2";
    QTest::addRow("no variable and no file gives the default")
        << QByteArray() << QByteArray() << client << def;
    // Left in place, the mark would become part of the key on the first line and the key would not
    // match. The last hex escape ends before the O, which is not a hex digit, so the key stays
    // whole.
    QTest::addRow("byte order mark dropped")
        << QByteArray() << QByteArray("\xEF\xBB\xBFORVEX_BACKEND=http://bom:3") << client << "http://bom:3";
    QTest::addRow("windows line ends")
        << QByteArray() << QByteArray("# first\r\nOTHER=1\r\nORVEX_BACKEND=http://crlf:4\r\n") << client
        << "http://crlf:4";
    // The second comment line is indented, so blanks before the # must not hide it. The last line
    // has no line end and still counts.
    QTest::addRow("comment lines skipped")
        << QByteArray() << QByteArray("# ORVEX_BACKEND=http://commented:1\n  #ORVEX_BACKEND=http://x:1\nORVEX_BACKEND=http://live:5")
        << client << "http://live:5";
    QTest::addRow("lower-case key, blanks around =, quoted value")
        << QByteArray() << QByteArray("orvex_backend  =  \"http://quoted:6\"  ") << client << "http://quoted:6";
    // The first value has no scheme and is skipped without ending the scan. The scheme is matched
    // in either case, yet the value is returned as written.
    QTest::addRow("non-http value skipped, scan goes on")
        << QByteArray() << QByteArray("ORVEX_BACKEND=127.0.0.1:1\nORVEX_BACKEND=HTTP://later:7") << client
        << "HTTP://later:7";
    QTest::addRow("first http line wins")
        << QByteArray() << QByteArray("ORVEX_BACKEND=http://one:1\nORVEX_BACKEND=http://two:2") << client
        << "http://one:1";
    // Two near misses: a line with an empty key, and a key that only begins with the right name.
    // Neither is used, so the default remains.
    QTest::addRow("line starting with = skipped")
        << QByteArray() << QByteArray("=http://nokey:1\nORVEX_BACKEND_EXTRA=http://other:1") << client << def;
    // Removing one quote from each end still leaves a quote in front of http, so the value does
    // not count as an address and the default is used.
    QTest::addRow("only one quote dropped at each end")
        << QByteArray() << QByteArray("ORVEX_BACKEND=\"\"http://q:8\"\"") << client << def;
    QTest::addRow("file without any usable line gives the default")
        << QByteArray() << QByteArray("\n\n# nothing\nFOO=bar\n") << client << def;
    // The test creates only client/bin, so this client folder is absent from the disk although the
    // address file is written.
    QTest::addRow("file out of reach of a client folder that does not exist")
        << QByteArray() << QByteArray("ORVEX_BACKEND=http://unreached:1") << QStringLiteral("gone/client/bin")
        << def;
}

void TestBackendLocate::resolveBackendUrl()
{
    QFETCH(QByteArray, env);
    QFETCH(QByteArray, file);
    QFETCH(QString, clientDir);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir(root.path()).mkpath(QStringLiteral("client/bin"));
    // A null array means no file at all, whereas an empty but non-null one would create an empty
    // file.
    if (!file.isNull())
        writeFile(root.filePath(QStringLiteral("workspace/.env")), file);
    QCOMPARE(resolveBackendUrlIn(root.filePath(clientDir), env), expected);
}

void TestBackendLocate::findBackendExe_data()
{
    QTest::addColumn<QStringList>("files");  // created under the temporary root
    QTest::addColumn<QString>("clientDir");
    QTest::addColumn<QString>("env");  // relative to the root when not empty
    QTest::addColumn<QString>("expected");  // relative to the root; empty: not found

    const QString c = QStringLiteral("inst/client/bin");
    // The named file need not carry one of the searched names, and it wins even over a match in
    // the client folder.
    QTest::addRow("variable naming an existing path")
        << QStringList{"tools/custom-backend", "inst/client/bin/zelkor"} << c << "tools/custom-backend"
        << "tools/custom-backend";
    QTest::addRow("variable naming a missing path falls back to the search")
        << QStringList{"inst/server/bin/zelkor"} << c << "tools/missing" << "inst/server/bin/zelkor";
    // This row and those that follow take away the previous winner step by step: the client
    // folder, then its server/bin, then the server/bin of each parent from the nearest outwards.
    QTest::addRow("client directory first")
        << QStringList{"inst/client/bin/zelkor", "inst/client/bin/server/bin/zelkor", "inst/server/bin/zelkor"}
        << c << QString() << "inst/client/bin/zelkor";
    QTest::addRow("client's server/bin second")
        << QStringList{"inst/client/bin/server/bin/zelkor", "inst/server/bin/zelkor"} << c << QString()
        << "inst/client/bin/server/bin/zelkor";
    QTest::addRow("nearest parent's server/bin")
        << QStringList{"inst/client/server/bin/zelkor", "inst/server/bin/zelkor"} << c << QString()
        << "inst/client/server/bin/zelkor";
    // One level up from inst/client/bin is inst/client, which has no server/bin; the second level
    // is inst, where the file lies.
    QTest::addRow("install layout: two levels up")
        << QStringList{"inst/server/bin/zelkor"} << c << QString() << "inst/server/bin/zelkor";
    // Climbing from a/b/c/d/e/f passes e, d, c, b and a, and reaches the root as the sixth parent.
    // The next row starts one folder deeper, which makes the root the seventh and puts it out of
    // range.
    QTest::addRow("sixth parent still searched")
        << QStringList{"server/bin/zelkor"} << QStringLiteral("a/b/c/d/e/f") << QString()
        << "server/bin/zelkor";
    QTest::addRow("seventh parent not searched")
        << QStringList{"server/bin/zelkor"} << QStringLiteral("a/b/c/d/e/f/g") << QString() << QString();
    // The name outranks the place: every location is tried for zelkor before orvexd is considered,
    // even though orvexd lies in the client folder itself.
    QTest::addRow("first name everywhere before the second")
        << QStringList{"inst/client/bin/orvexd", "inst/server/bin/zelkor"} << c << QString()
        << "inst/server/bin/zelkor";
    QTest::addRow("second name when the first is nowhere")
        << QStringList{"inst/client/bin/server/bin/orvexd"} << c << QString()
        << "inst/client/bin/server/bin/orvexd";
    QTest::addRow("nothing found") << QStringList{"inst/other/zelkor"} << c << QString() << QString();
}

void TestBackendLocate::findBackendExe()
{
    QFETCH(QStringList, files);
    QFETCH(QString, clientDir);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The canonical path keeps a symbolic link in the temporary folder's path from upsetting the
    // string comparison at the end.
    const QString base = QDir(root.path()).canonicalPath();
    QDir(base).mkpath(clientDir);
    // The files get no execute permission, so being present is enough for the search to accept
    // them.
    for (const QString &file : files)
        writeFile(base + QLatin1Char('/') + file, "#!/bin/sh\n");
    const QByteArray envValue = env.isEmpty() ? QByteArray() : (base + QLatin1Char('/') + env).toUtf8();
    const QString found =
        findBackendExeIn(base + QLatin1Char('/') + clientDir, envValue, {QStringLiteral("zelkor"), QStringLiteral("orvexd")});
    // Cleaning removes any parent steps left in the result, and an empty result stays empty, which
    // matches the rows that expect nothing.
    QCOMPARE(QDir::cleanPath(found), expected.isEmpty() ? QString() : base + QLatin1Char('/') + expected);
}

void TestBackendLocate::autostartSwitch_data()
{
    // Only the single byte 1 turns automatic start off; the value is neither trimmed nor read as a
    // word or a number.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("disabled");
    QTest::addRow("exactly 1") << QByteArray("1") << true;
    QTest::addRow("unset") << QByteArray() << false;
    QTest::addRow("true") << QByteArray("true") << false;
    QTest::addRow("yes") << QByteArray("yes") << false;
    QTest::addRow("blank before 1") << QByteArray(" 1") << false;
    QTest::addRow("blank after 1") << QByteArray("1 ") << false;
    QTest::addRow("0") << QByteArray("0") << false;
}

void TestBackendLocate::autostartSwitch()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, disabled);
    QCOMPARE(autostartDisabled(value), disabled);
}

void TestBackendLocate::arguments_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("workspaceExists");
    QTest::addColumn<QStringList>("expectedTail");  // after "-ws <dir>" when the folder exists

    QTest::addRow("host and port") << "http://127.0.0.1:9123" << false
                                   << QStringList{"-addr", "127.0.0.1:9123"};
    QTest::addRow("no port gives 80") << "http://localhost" << true << QStringList{"-addr", "localhost:80"};
    QTest::addRow("trailing path ignored") << "http://127.0.0.1:7000/" << true
                                           << QStringList{"-addr", "127.0.0.1:7000"};
    // %6F is the letter o, so the argument must hold the readable host name and not the escaped
    // form.
    QTest::addRow("encoded host decoded") << "http://l%6Fcalhost:5" << false
                                          << QStringList{"-addr", "localhost:5"};
}

void TestBackendLocate::arguments()
{
    QFETCH(QString, address);
    QFETCH(bool, workspaceExists);
    QFETCH(QStringList, expectedTail);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString exe = root.filePath(QStringLiteral("server/bin/zelkor"));
    writeFile(exe, "#!/bin/sh\n");
    if (workspaceExists)
        QDir(root.path()).mkpath(QStringLiteral("workspace"));
    QStringList expected;
    if (workspaceExists)
        expected << QStringLiteral("-ws") << QDir(root.path()).absolutePath() + QStringLiteral("/workspace");
    expected << expectedTail;
    QCOMPARE(backendArguments(exe, address), expected);
    // The root is the folder that contains server/bin, and it is found whether or not a workspace
    // exists.
    QCOMPARE(backendRootFor(exe), QDir(root.path()).absolutePath());
}

// No widgets are involved, so the test runs without a display.
QTEST_GUILESS_MAIN(TestBackendLocate)
#include "tst_backendlocate.moc"
