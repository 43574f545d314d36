/*
 * Checks that ClipText values filled in bulk give back the text of the QStrings they came from,
 * and keep it once their siblings and the original holders are gone. Two helpers turn a list of
 * strings into a vector of texts, one through fillAscii and one through fill, and the row-driven
 * test compares both with a ClipText made straight from the QString. The other two tests let
 * scopes close before they read the surviving copies, so a text that merely pointed at storage it
 * did not own would show up there.
 */
#include "modeltests.h"

#include "model/cliptext.h"

#include <QTest>

#include <string>
#include <vector>

namespace zelkor::test {

namespace {

// A clip's texts as the reader fills them from ASCII bytes.
std::vector<ClipText> filled(const QStringList &texts)
{
    // Sized in full before pointers to its elements are collected below; growing it afterwards
    // would move the elements and leave those pointers dangling.
    std::vector<ClipText> out(texts.size());
    std::vector<ClipText *> to;
    std::vector<std::string> bytes;
    for (const QString &t : texts)
        bytes.push_back(t.toStdString());
    // Made after the last push_back, since a short std::string keeps its characters inside itself
    // and would move them when the vector grows.
    std::vector<std::string_view> views(bytes.begin(), bytes.end());
    for (ClipText &t : out)
        to.push_back(&t);
    ClipText::fillAscii(to.data(), views.data(), int(views.size()));
    return out;
}

// The same texts filled from Qt's own strings, ASCII or not.
std::vector<ClipText> filledFromQt(const QStringList &texts)
{
    std::vector<ClipText> out(texts.size());
    std::vector<ClipText *> to;
    // The views point at the characters of the caller's strings, which must therefore stay alive
    // and unchanged until fill returns.
    std::vector<QStringView> views(texts.begin(), texts.end());
    for (ClipText &t : out)
        to.push_back(&t);
    ClipText::fill(to.data(), views.data(), int(views.size()));
    return out;
}

} // namespace

class ClipTextTest : public QObject
{
    Q_OBJECT
private slots:
    void readsBackWhatItHolds_data();
    void readsBackWhatItHolds();
    void copiesOutliveTheOriginalAndItsBlock();
    void recordsFilledThroughAnArenaKeepTheirOwnTexts();
};

void ClipTextTest::readsBackWhatItHolds_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addRow("empty texts take no block") << QStringList{QString(), QString(""), QStringLiteral("x")};
    QTest::addRow("a clip's short texts in one block")
        << QStringList{QStringLiteral("clip-1"), QStringLiteral("shot 1"), QStringLiteral("#a1b2c3"),
                       QStringLiteral("op9-1"), QStringLiteral("c")};
    QTest::addRow("odd and even lengths side by side")
        << QStringList{QStringLiteral("a"), QStringLiteral("bc"), QStringLiteral("def"), QStringLiteral("")};
    QTest::addRow("a text too long for a shared block") << QStringList{QString(70000, u'q'), QStringLiteral("id")};
    QTest::addRow("a text beyond Latin-1 too long for a shared block")
        << QStringList{QString(70000, u'视'), QStringLiteral("镜头")};
    QTest::addRow("texts that overflow one block")
        << QStringList{QString(30000, u'a'), QString(30000, u'b'), QString(30000, u'c'), QStringLiteral("d")};
    QTest::addRow("ASCII, Latin-1 and Chinese texts of one clip")
        << QStringList{QStringLiteral("clip-1"), QStringLiteral("镜头 1"), QStringLiteral("#a1b2c3"),
                       QStringLiteral("café"), QStringLiteral("特写海港 12")};
    // The NUL replaces %1, giving six characters, "nul", NUL and "in"; code that stopped at the
    // NUL would report a size of 3.
    QTest::addRow("control characters and an embedded NUL")
        << QStringList{QStringLiteral("tab\there"), QString(QStringLiteral("nul%1in")).arg(QChar(0))};
}

void ClipTextTest::readsBackWhatItHolds()
{
    QFETCH(QStringList, texts);
    // One character from 0x80 upwards turns off the fillAscii path for the whole row, because the
    // helper fills the row's texts in a single call.
    bool allAscii = true;
    for (const QString &t : texts)
        for (const QChar c : t)
            allAscii = allAscii && c.unicode() < 0x80;
    const std::vector<ClipText> ascii = allAscii ? filled(texts) : std::vector<ClipText>(texts.size());
    const std::vector<ClipText> fromQt = filledFromQt(texts);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString &want = texts.at(i);
        // The same text as the reader keeps it, as filled from Qt's strings and as copied.
        for (const ClipText &t : {allAscii ? ascii[size_t(i)] : ClipText(want), fromQt[size_t(i)], ClipText(want)}) {
            QCOMPARE(t.size(), want.size());
            QCOMPARE(t.isEmpty(), want.isEmpty());
            QCOMPARE(t.toString(), want);
            QVERIFY(t == want);
            QVERIFY(t == QStringView(want));
            // One character more must make the texts differ; a comparison that looked at the
            // common prefix alone would pass the checks above and fail here.
            QVERIFY(!(t == want + u'!'));
        }
        QVERIFY(fromQt[size_t(i)] == ClipText(want));  // equal across the two forms
        // Equal texts must hash alike under the same seed, or a hash lookup would miss a key that
        // was built the other way.
        QCOMPARE(qHash(fromQt[size_t(i)], 7), qHash(ClipText(want), 7));
    }
}

void ClipTextTest::copiesOutliveTheOriginalAndItsBlock()
{
    ClipText kept;
    QString asText;
    ClipText moved;
    {
        std::vector<ClipText> texts = filled({QStringLiteral("clip-7"), QStringLiteral("label 7")});
        kept = texts[0];
        moved = std::move(texts[1]);
        // A moved-from text is required to be empty here, which is more than the valid but
        // unspecified state the language usually leaves.
        QVERIFY(texts[1].isEmpty());
        const ClipText utf16(QStringLiteral("ü-track"));
        asText = utf16.toString();
        kept = kept;  // self-assignment keeps the text
    }
    QCOMPARE(kept.toString(), QStringLiteral("clip-7"));
    QCOMPARE(moved.toString(), QStringLiteral("label 7"));
    // The last owner of a block may change its text in place.
    asText.append(QStringLiteral(" and more"));
    // The first character is a single UTF-16 unit, so replacing index 0 swaps the whole letter and
    // leaves "-track" as it was.
    asText[0] = u'U';
    QCOMPARE(asText, QStringLiteral("U-track and more"));
    kept = QStringLiteral("assigned");
    QCOMPARE(kept.toString(), QStringLiteral("assigned"));
    kept = ClipText();
    QVERIFY(kept.isEmpty());
    QVERIFY(kept == QString());
}

void ClipTextTest::recordsFilledThroughAnArenaKeepTheirOwnTexts()
{
    ClipText kept;
    QString keptLong;
    {
        // Declared before the records, so it is destroyed after them when the scope closes.
        ClipTextArena arena;
        std::vector<std::vector<ClipText>> records;
        for (int i = 0; i < 300; ++i) {
            // Lengths that fill blocks unevenly, now and then one too long to share a block.
            const std::string id = "clip-" + std::to_string(i);
            const std::string label(size_t(i % 7 == 0 ? 3000 : i % 13), char('a' + i % 26));
            // The views borrow id and label, which die at the end of this pass; the loop below
            // reads the records later and so shows that the characters were copied.
            const std::string_view texts[] = {id, label, "#a1b2c3"};
            std::vector<ClipText> record(3);
            ClipText *to[] = {&record[0], &record[1], &record[2]};
            ClipText::fillAscii(to, texts, 3, &arena);
            records.push_back(std::move(record));
        }
        for (int i = 0; i < 300; ++i) {
            QCOMPARE(records[size_t(i)][0].toString(), QStringLiteral("clip-%1").arg(i));
            QCOMPARE(records[size_t(i)][1].size(), qsizetype(i % 7 == 0 ? 3000 : i % 13));
            QCOMPARE(records[size_t(i)][2].toString(), QStringLiteral("#a1b2c3"));
        }
        // Record 7 has a 3000-character label because 7 % 7 is 0, and its letter is 'a' + 7, which
        // is 'h'. Record 150 gives up its id alone.
        kept = records[150][0];
        keptLong = records[7][1].toString();
    }
    // The arena and every other record are gone; the blocks those two live in are not.
    QCOMPARE(kept.toString(), QStringLiteral("clip-150"));
    QCOMPARE(keptLong, QString(3000, QLatin1Char(char('a' + 7))));
}

int runClipTextTests(int argc, char **argv)
{
    ClipTextTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace zelkor::test

#include "tst_cliptext.moc"
