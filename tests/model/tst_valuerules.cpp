/*
 * Pins down how loosely typed JSON values and times in seconds become the model's own types. Most
 * tests are table driven: a function ending in _data fills rows with raw JSON text and the
 * expected result, and Qt Test runs the function of the same name once for each row. A row usually
 * goes through two paths, first a getter on a one-key object and then a whole snapshot read by
 * test::readSnapshot, so getter and reader must follow the same rule. Where the two have different
 * defaults, the test translates the expected value before the second comparison.
 */
#include "modeltests.h"

#include "model/reader.h"
#include "model/workspace.h"

#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace zelkor;

namespace {

// Out-of-range values are clamped to these two bounds, so they are the expected results of the
// saturating rows below.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// {"v": <json>} so that every JSON type can sit under one key.
QJsonObject holding(const QByteArray &json)
{
    // The text is spliced in as it stands, so a row for a JSON string must bring its own quotes:
    // 2.5 gives a number under the key, "2.5" with escaped quotes gives a string.
    return test::object("{\"v\":" + json + "}");
}

} // namespace

class ValueRuleTest : public QObject
{
    Q_OBJECT

private slots:
    void secondsToTicks_data();
    void secondsToTicks();
    void ticksToSeconds_data();
    void ticksToSeconds();
    void text_data();
    void text();
    void textIsPrintfG();
    void integer_data();
    void integer();
    void integer32_data();
    void integer32();
    void real_data();
    void real();
    void boolean_data();
    void boolean();
    void array();
};

void ValueRuleTest::secondsToTicks_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("ticks");
    // There are 120000 ticks in a second, so 1.5 * 120000 = 180000.
    QTest::addRow("one and a half seconds") << 1.5 << qint64(180000);
    QTest::addRow("zero") << 0.0 << qint64(0);
    // -0.000004 * 120000 = -0.48, which is nearest to 0; the next row gives -0.6, which is nearest
    // to -1. Truncation would turn both into 0.
    QTest::addRow("tiny negative rounds to zero") << -0.000004 << qint64(0);
    QTest::addRow("negative rounds away from zero") << -0.000005 << qint64(-1);
    // A tie goes away from zero in both directions: half a tick becomes 1, and minus half a tick
    // becomes -1 in the row below.
    QTest::addRow("half tick rounds up") << 0.5 / 120000 << qint64(1);
    QTest::addRow("negative half tick rounds down") << -0.5 / 120000 << qint64(-1);
    QTest::addRow("one frame at 25 fps") << 0.04 << qint64(4800);
    // Casting a double that does not fit into an integer is undefined in C++, so the clamp has to
    // come before the cast. The two infinities of scale, finite and real, must end at the same
    // bound.
    QTest::addRow("huge saturates high") << 1e300 << kMax;
    QTest::addRow("huge negative saturates low") << -1e300 << kMin;
    QTest::addRow("infinity saturates") << std::numeric_limits<double>::infinity() << kMax;
    // NaN compares false with both bounds, so a range check alone would let it through to the
    // cast.
    QTest::addRow("NaN is no time") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
}

void ValueRuleTest::secondsToTicks()
{
    QFETCH(double, seconds);
    QFETCH(qint64, ticks);
    // The namespace is needed because inside the class the plain name means this test method, not
    // the function under test.
    QCOMPARE(zelkor::secondsToTicks(seconds), ticks);
}

void ValueRuleTest::ticksToSeconds_data()
{
    QTest::addColumn<qint64>("ticks");
    QTest::addColumn<double>("seconds");
    // 60 / 120000 = 0.0005. QCOMPARE compares doubles with a relative tolerance, so a difference
    // in the last bits does not fail the row.
    QTest::addRow("60 ticks") << qint64(60) << 0.0005;
    QTest::addRow("one second") << qint64(120000) << 1.0;
    QTest::addRow("negative") << qint64(-180000) << -1.5;
}

void ValueRuleTest::ticksToSeconds()
{
    QFETCH(qint64, ticks);
    QFETCH(double, seconds);
    QCOMPARE(zelkor::ticksToSeconds(ticks), seconds);
}

void ValueRuleTest::text_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::addRow("string unchanged") << QByteArray("\"  Abc 镜头 \"") << QStringLiteral("  Abc 镜头 ");
    // An empty string is still a string: it stays empty and does not give way to the default.
    QTest::addRow("empty string") << QByteArray("\"\"") << QString();
    QTest::addRow("integer") << QByteArray("3") << QStringLiteral("3");
    QTest::addRow("fraction") << QByteArray("2.5") << QStringLiteral("2.5");
    // Six significant digits are kept, and the exponent form begins at a decimal exponent of 6.
    // 1234567 has exponent 6, while 123456 in the next row has 5 and stays plain.
    QTest::addRow("seven digits go exponential") << QByteArray("1234567") << QStringLiteral("1.23457e+06");
    QTest::addRow("six digits stay plain") << QByteArray("123456") << QStringLiteral("123456");
    // The lower edge of the plain form: 0.0001 has exponent -4, the last one written plainly, and
    // 0.00001 has -5.
    QTest::addRow("small stays plain") << QByteArray("0.0001") << QStringLiteral("0.0001");
    QTest::addRow("smaller goes exponential") << QByteArray("0.00001") << QStringLiteral("1e-05");
    QTest::addRow("negative") << QByteArray("-17") << QStringLiteral("-17");
    QTest::addRow("negative fraction") << QByteArray("-2.5") << QStringLiteral("-2.5");
    QTest::addRow("huge") << QByteArray("1e300") << QStringLiteral("1e+300");
    // The expected text has no sign, although "%g" writes -0 for a negative zero double. The list
    // in textIsPrintfG holds no zero, so this row alone settles the case.
    QTest::addRow("negative zero") << QByteArray("-0.0") << QStringLiteral("0");
    QTest::addRow("above 64 bits") << QByteArray("18446744073709551615") << QStringLiteral("1.84467e+19");
    // This is 2^53 + 1. Six digits give 9.00720e+15, and the trailing zero is dropped.
    QTest::addRow("large exact integer") << QByteArray("9007199254740993") << QStringLiteral("9.0072e+15");
    // Strings and numbers become text; the other JSON types, from here down, give the caller's
    // default.
    QTest::addRow("null gives default") << QByteArray("null") << QStringLiteral("dflt");
    QTest::addRow("true gives default") << QByteArray("true") << QStringLiteral("dflt");
    QTest::addRow("array gives default") << QByteArray("[\"a\"]") << QStringLiteral("dflt");
    QTest::addRow("object gives default") << QByteArray("{\"a\":\"b\"}") << QStringLiteral("dflt");
}

void ValueRuleTest::text()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(jsonString(holding(json), QLatin1StringView("v"), QStringLiteral("dflt")), expected);
    QCOMPARE(jsonString(holding(json), QLatin1StringView("missing"), QStringLiteral("dflt")),
             QStringLiteral("dflt"));
    // A snapshot's text fields default to empty.
    QCOMPARE(test::readSnapshot("{\"name\":" + json + "}").name,
             expected == u"dflt" ? QString() : expected);
}

// Numbers become text exactly as C's printf("%g") would write them, whatever the locale.
void ValueRuleTest::textIsPrintfG()
{
    // Passing null only asks for the current locale. The returned string may be overwritten by the
    // next setlocale call, so it is copied before the locale changes.
    const char *const previous = std::setlocale(LC_NUMERIC, nullptr);
    const QByteArray saved = previous ? QByteArray(previous) : QByteArray("C");
    // snprintf takes its decimal sign from LC_NUMERIC, so the reference text has to be made under
    // the C locale.
    std::setlocale(LC_NUMERIC, "C");
    QList<double> values;
    // 35 exponents, 8 factors and 2 signs give 560 values. Factors such as 999999.5 test the
    // carry: rounded to six digits it becomes 1e+06, so the exponent must be chosen after
    // rounding.
    for (int e = -12; e <= 22; ++e) {
        for (double m : {1.0, 1.5, 9.999995, 2.0 / 3.0, 123456.5, 999999.5, 0.1, 7.25})
            values << m * std::pow(10.0, e) << -m * std::pow(10.0, e);
    }
    for (double d : values) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", d);
        const QJsonObject o{{QStringLiteral("v"), d}};
        QCOMPARE(jsonString(o, QLatin1StringView("v")), QString::fromLatin1(buf));
    }
    // A locale with a decimal comma must not leak into the text.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        // Reached only where this locale is installed; otherwise setlocale returns null and leaves
        // the C locale in place.
        const QJsonObject o{{QStringLiteral("v"), 2.5}};
        QCOMPARE(jsonString(o, QLatin1StringView("v")), QStringLiteral("2.5"));
    }
    // The locale belongs to the whole process, so later tests would otherwise run with a decimal
    // comma.
    std::setlocale(LC_NUMERIC, saved.constData());
}

void ValueRuleTest::integer_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");
    QTest::addRow("integer") << QByteArray("240000") << qint64(240000);
    QTest::addRow("fraction truncates") << QByteArray("240000.9") << qint64(240000);
    QTest::addRow("negative fraction truncates toward zero") << QByteArray("-240000.9") << qint64(-240000);
    QTest::addRow("string integer") << QByteArray("\"240000\"") << qint64(240000);
    QTest::addRow("string negative") << QByteArray("\"-17\"") << qint64(-17);
    // A string must be a whole decimal integer. The number 2.5 would be truncated to 2, but the
    // string "2.5" fails and gives 0.
    QTest::addRow("string fraction fails") << QByteArray("\"2.5\"") << qint64(0);
    QTest::addRow("string hex fails") << QByteArray("\"0x10\"") << qint64(0);
    QTest::addRow("string word fails") << QByteArray("\"abc\"") << qint64(0);
    // A string that overflows gives 0, whereas the same digits as a JSON number saturate, as a row
    // further down shows.
    QTest::addRow("string overflow fails") << QByteArray("\"99999999999999999999\"") << qint64(0);
    // 2^63 - 1 has no exact double; the nearest is 2^63. The row passes only if the integer is
    // read without a detour through double, and so does the one for 2^53 + 1.
    QTest::addRow("max exact") << QByteArray("9223372036854775807") << kMax;
    QTest::addRow("min exact") << QByteArray("-9223372036854775808") << kMin;
    QTest::addRow("above 2^53 stays exact") << QByteArray("9007199254740993") << qint64(9007199254740993);
    QTest::addRow("beyond max saturates") << QByteArray("1e30") << kMax;
    QTest::addRow("beyond min saturates") << QByteArray("-1e30") << kMin;
    QTest::addRow("unsigned beyond max saturates") << QByteArray("18446744073709551615") << kMax;
    QTest::addRow("integer beyond 64 bits saturates") << QByteArray("99999999999999999999") << kMax;
    QTest::addRow("true gives zero") << QByteArray("true") << qint64(0);
    QTest::addRow("null gives zero") << QByteArray("null") << qint64(0);
    QTest::addRow("object gives zero") << QByteArray("{}") << qint64(0);
}

void ValueRuleTest::integer()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    QCOMPARE(jsonInt64(holding(json), QLatin1StringView("v")), expected);
    // The snapshot's tick fields follow the same rule.
    QCOMPARE(test::readSnapshot("{\"playhead\":" + json + "}").playhead, expected);
}

void ValueRuleTest::integer32_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint32>("expected");
    QTest::addRow("fits") << QByteArray("1920") << qint32(1920);
    QTest::addRow("negative fits") << QByteArray("-1") << qint32(-1);
    // The value is first read by the 64-bit rule and then cut to its low 32 bits, with no clamp at
    // the 32-bit bounds: 2^32 + 1 leaves 1.
    QTest::addRow("low 32 bits of 2^32+1") << QByteArray("4294967297") << qint32(1);
    QTest::addRow("2^31 wraps negative") << QByteArray("2147483648") << std::numeric_limits<qint32>::min();
    QTest::addRow("string 2^32 keeps low bits") << QByteArray("\"4294967296\"") << qint32(0);
    // 1e30 first saturates to 2^63 - 1, whose low 32 bits are all ones, which is -1 as a signed
    // number.
    QTest::addRow("saturated max keeps low bits") << QByteArray("1e30") << qint32(-1);
    QTest::addRow("string fraction fails") << QByteArray("\"7.5\"") << qint32(0);
}

void ValueRuleTest::integer32()
{
    QFETCH(QByteArray, json);
    QFETCH(qint32, expected);
    QCOMPARE(jsonInt32(holding(json), QLatin1StringView("v")), expected);
    const WorkspaceDto ws = test::readSnapshot("{\"media\":{\"m\":{\"width\":" + json + "}}}");
    QCOMPARE(ws.media.value(QStringLiteral("m")).width, expected);
}

void ValueRuleTest::real_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("expected");
    QTest::addRow("number") << QByteArray("29.97") << 29.97;
    QTest::addRow("integer") << QByteArray("25") << 25.0;
    QTest::addRow("string") << QByteArray("\"2.5\"") << 2.5;
    QTest::addRow("string exponent") << QByteArray("\"1e3\"") << 1000.0;
    // -7 is the default that real() passes in, and no row has it as a genuine value, so seeing it
    // means the getter fell back.
    QTest::addRow("string word gives default") << QByteArray("\"abc\"") << -7.0;
    QTest::addRow("string nan gives default") << QByteArray("\"nan\"") << -7.0;
    QTest::addRow("string inf gives default") << QByteArray("\"inf\"") << -7.0;
    QTest::addRow("boolean gives default") << QByteArray("true") << -7.0;
    QTest::addRow("null gives default") << QByteArray("null") << -7.0;
}

void ValueRuleTest::real()
{
    QFETCH(QByteArray, json);
    QFETCH(double, expected);
    QCOMPARE(jsonDouble(holding(json), QLatin1StringView("v"), -7.0), expected);
    QCOMPARE(jsonDouble(holding(json), QLatin1StringView("missing"), -7.0), -7.0);
    const WorkspaceDto ws = test::readSnapshot("{\"media\":{\"m\":{\"fps\":" + json + "}}}");
    // The snapshot's own default for fps is 0, so a row that expects the getter's default expects
    // 0 here.
    QCOMPARE(ws.media.value(QStringLiteral("m")).fps, expected == -7.0 ? 0.0 : expected);
}

void ValueRuleTest::boolean_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("getter");   // jsonBool with default true
    QTest::addColumn<bool>("field");    // a snapshot flag, default false
    QTest::addRow("true") << QByteArray("true") << true << true;
    QTest::addRow("false") << QByteArray("false") << false << false;
    // With opposite defaults in the two columns, a true/false pair proves that the value was
    // ignored. Had the string been converted, both columns would be true.
    QTest::addRow("string true") << QByteArray("\"true\"") << true << false;
    QTest::addRow("string 1") << QByteArray("\"1\"") << true << false;
    QTest::addRow("number 1") << QByteArray("1") << true << false;
    QTest::addRow("null") << QByteArray("null") << true << false;
}

void ValueRuleTest::boolean()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, getter);
    QFETCH(bool, field);
    QCOMPARE(jsonBool(holding(json), QLatin1StringView("v"), true), getter);
    const WorkspaceDto ws = test::readSnapshot("{\"media\":{\"m\":{\"hasAudio\":" + json + "}}}");
    QCOMPARE(ws.media.value(QStringLiteral("m")).hasAudio, field);
}

void ValueRuleTest::array()
{
    const QJsonObject o = test::object(R"({"a":[1,"x",null],"o":{"a":1},"s":"[1]"})");
    // The null element counts, so the size is 3; elements are not filtered or converted.
    QCOMPARE(jsonArray(o, QLatin1StringView("a")).size(), 3);
    QCOMPARE(jsonArray(o, QLatin1StringView("a")).at(1).toString(), QStringLiteral("x"));
    // An object is not wrapped in an array, and in the next line the text "[1]" is not parsed as
    // one. Both give an empty array, like a missing key.
    QVERIFY(jsonArray(o, QLatin1StringView("o")).isEmpty());
    QVERIFY(jsonArray(o, QLatin1StringView("s")).isEmpty());
    QVERIFY(jsonArray(o, QLatin1StringView("missing")).isEmpty());
}

// Lets a shared test program run this class: the caller hands over its command line and gets back
// a nonzero value if a test failed.
int zelkor::test::runValueRuleTests(int argc, char **argv)
{
    ValueRuleTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_valuerules.moc"
