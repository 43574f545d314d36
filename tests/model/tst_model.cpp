#include "modeltests.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

namespace zelkor::test {

QJsonObject object(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("test JSON does not parse: %s in %s", qPrintable(error.errorString()), json.constData());
    return doc.object();
}

} // namespace zelkor::test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    failures += zelkor::test::runValueRuleTests(argc, argv);
    failures += zelkor::test::runSnapshotReaderTests(argc, argv);
    failures += zelkor::test::runOperationTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
