/*
 * Checks how palette colours are written as style sheet text and how @name placeholders, with or
 * without an alpha, are replaced inside a sheet.
 */
#include "style/palette.h"

#include <QtTest>

using namespace zelkor;

class PaletteTest : public QObject {
    Q_OBJECT
private slots:
    void colourTexts();
    void expand_data();
    void expand();
};

void PaletteTest::colourTexts()
{
    QCOMPARE(palette::css(palette::kMuted), QStringLiteral("#8B93A1"));
    // Small values keep their leading zeros and stay six digits long.
    QCOMPARE(palette::css(0x00000A), QStringLiteral("#00000A"));
    // kBackground is #171A20, so 0x17, 0x1A and 0x20 come out as 23, 26 and 32, and the alpha is
    // written as given.
    QCOMPARE(palette::cssAlpha(palette::kBackground, 200), QStringLiteral("rgba(23, 26, 32, 200)"));
}

void PaletteTest::expand_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("expected");
    QTest::addRow("every name") << "@background @panel @raised @border @text @muted @accent @agent @error"
                                << "#171A20 #1D2129 #232833 #2F3542 #DDE3EC #8B93A1 #4FC3F7 #26A69A #E91E63";
    QTest::addRow("in a rule") << "QLabel { color: @muted; }" << "QLabel { color: #8B93A1; }";
    QTest::addRow("with alpha") << "background: @accent/60;" << "background: rgba(79, 195, 247, 60);";
    // A known name followed by more letters must not match as a prefix, and a lone @ stays as it
    // is.
    QTest::addRow("unknown name kept") << "@nothing @accentx/5 @" << "@nothing @accentx/5 @";
    QTest::addRow("name ends at a non-letter") << "@text;@muted}" << "#DDE3EC;#8B93A1}";
    QTest::addRow("no placeholders") << "QWidget { color: #123456; }" << "QWidget { color: #123456; }";
    QTest::addRow("empty") << "" << "";
}

void PaletteTest::expand()
{
    QFETCH(QString, sheet);
    QFETCH(QString, expected);
    QCOMPARE(palette::expandPalette(sheet), expected);
}

QTEST_GUILESS_MAIN(PaletteTest)
#include "tst_palette.moc"
