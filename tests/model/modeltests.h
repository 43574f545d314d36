#pragma once

#include <QByteArray>
#include <QJsonObject>

#include "model/workspace.h"

// The model's test classes run from one executable; each returns its failure count.
namespace zelkor::test {

int runValueRuleTests(int argc, char **argv);
int runSnapshotReaderTests(int argc, char **argv);
int runOperationTests(int argc, char **argv);
int runClipTextTests(int argc, char **argv);

// A JSON object literal written in the test, parsed as the backend's text would be.
QJsonObject object(const QByteArray &json);
// A snapshot text read as the client reads it; the test fails when Qt's reading of the same
// text gives anything else.
WorkspaceDto readSnapshot(const QByteArray &json);

} // namespace zelkor::test
