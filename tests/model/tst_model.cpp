/*
 * Runs the model's four test classes one after another from a single main, and defines the two
 * helpers they share. object parses test JSON through Qt, and readSnapshot reads one text three
 * ways, whole, through Qt's parser and streamed, and fails the running test when the results
 * differ.
 */
#include "modeltests.h"

#include "model/reader.h"
#include "model/snapshotstream.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

namespace zelkor::test {

QJsonObject object(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // An array parses without error, and doc.object() would then give an empty object, so the kind
    // is checked too.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("test JSON does not parse: %s in %s", qPrintable(error.errorString()), json.constData());
    return doc.object();
}

WorkspaceDto readSnapshot(const QByteArray &json)
{
    const WorkspacePtr read = readWorkspaceJson(json);
    const WorkspaceDto viaQt = readWorkspace(object(json));
    if (!read) {
        QTest::qFail("the snapshot text was refused", __FILE__, __LINE__);
        return viaQt;
    }
    if (!(*read == viaQt))
        QTest::qFail("the snapshot reads differently through Qt's parser", __FILE__, __LINE__);
    // Read as it arrives, a few bytes at a time, the text reads the same.
    SnapshotStream stream;
    // The last piece may be shorter: 7 bytes arrive as 3, 3 and 1.
    for (qsizetype at = 0; at < json.size(); at += 3)
        stream.feed(QByteArrayView(json).sliced(at, std::min<qsizetype>(3, json.size() - at)));
    const WorkspacePtr streamed = stream.finish();
    if (!streamed || !(*streamed == *read))
        QTest::qFail("the snapshot reads differently as it arrives", __FILE__, __LINE__);
    return *read;
}

} // namespace zelkor::test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    failures += zelkor::test::runValueRuleTests(argc, argv);
    failures += zelkor::test::runSnapshotReaderTests(argc, argv);
    failures += zelkor::test::runOperationTests(argc, argv);
    failures += zelkor::test::runClipTextTests(argc, argv);
    // The count is not returned itself, since many systems keep the low 8 bits of an exit status
    // and 256 failures would read as success.
    return failures == 0 ? 0 : 1;
}
