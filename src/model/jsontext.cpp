#include "model/jsontext.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QtAlgorithms>

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace zelkor::jsontext {

static_assert(kPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A '-' at `dash` after an 'e' or 'E': whether it makes a negative exponent of a number.
bool negativeExponentAt(const char *text, qsizetype n, qsizetype dash)
{
    if (dash < 2 || dash + 1 >= n)
        return false;
    const char mantissa = text[dash - 2];
    return (isDigit(mantissa) || mantissa == '.') && isDigit(text[dash + 1]);
}

#if defined(__SSE2__) || defined(_M_X64)
__m128i loadAt(const char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Bit k set: p[k] is a '-' right after a letter e of either case (p[-1] must be readable).
uint dashesAfterE(const char *p)
{
    return uint(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(loadAt(p), _mm_set1_epi8('-')),
                                                _mm_cmpeq_epi8(_mm_or_si128(loadAt(p - 1), _mm_set1_epi8(0x20)),
                                                               _mm_set1_epi8('e')))));
}

// Whether a quote followed by the three bytes of a byte order mark starts in p[0..15] (p[18] must
// be readable).
bool quotedBomIn(const char *p)
{
    const __m128i hits = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(loadAt(p), _mm_set1_epi8('"')), _mm_cmpeq_epi8(loadAt(p + 1), _mm_set1_epi8(char(0xEF)))),
        _mm_and_si128(_mm_cmpeq_epi8(loadAt(p + 2), _mm_set1_epi8(char(0xBB))),
                      _mm_cmpeq_epi8(loadAt(p + 3), _mm_set1_epi8(char(0xBF)))));
    return _mm_movemask_epi8(hits) != 0;
}
#endif

// A run of 300 zeros: a number that long may round to zero, as Qt's parser refuses it.
bool hasLongZeroRun(QByteArrayView text)
{
    static const std::string kZeros(300, '0');
    static const std::boyer_moore_horspool_searcher zeros(kZeros.begin(), kZeros.end());
    return std::search(text.begin(), text.end(), zeros) != text.end();
}

bool hasNegativeExponent(QByteArrayView text)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 1;
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen bytes at a time: each '-' right after a letter e of either case.
    for (; i + 16 <= n; i += 16) {
        for (uint hits = dashesAfterE(p + i); hits; hits &= hits - 1) {
            if (negativeExponentAt(p, n, i + qCountTrailingZeroBits(hits)))
                return true;
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '-' && (p[i - 1] | 0x20) == 'e' && negativeExponentAt(p, n, i))
            return true;
    }
    return false;
}

// A quote followed by an escaped byte order mark. Backslashes are rare: each is looked at for a
// quote before it and "ufeff" after it.
bool hasEscapedBomAfterQuote(QByteArrayView text)
{
    const char *p = text.data();
    const char *end = p + text.size();
    for (const char *at = p; (at = static_cast<const char *>(std::memchr(at, '\\', size_t(end - at)))); ++at) {
        if (at > p && at[-1] == '"' && end - at >= 6 && at[1] == 'u'
            && QByteArrayView(at + 2, 4).compare(QByteArrayView("feff"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A quote followed by the three bytes of a byte order mark.
bool hasQuotedRawBom(QByteArrayView text)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto at = [p](qsizetype k) { return uchar(p[k]); };
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen places at a time, each compared with the four bytes at once.
    for (; i + 19 <= n; i += 16) {
        if (quotedBomIn(p + i))
            return true;
    }
#endif
    for (; i + 4 <= n; ++i) {
        if (p[i] == '"' && at(i + 1) == 0xEF && at(i + 2) == 0xBB && at(i + 3) == 0xBF)
            return true;
    }
    return false;
}

// hasNegativeExponent || hasQuotedRawBom, in one pass over the text.
bool hasNegativeExponentOrQuotedRawBom(QByteArrayView text)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 1;
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 19 <= n; i += 16) {
        if (quotedBomIn(p + i))
            return true;
        for (uint hits = dashesAfterE(p + i); hits; hits &= hits - 1) {
            if (negativeExponentAt(p, n, i + qCountTrailingZeroBits(hits)))
                return true;
        }
    }
#endif
    const qsizetype from = std::max<qsizetype>(i - 1, 0);
    return hasNegativeExponent(text.sliced(std::max<qsizetype>(from - 1, 0)))
        || hasQuotedRawBom(text.sliced(from));
}

} // namespace

bool leftToQtParser(QByteArrayView text)
{
    return hasNegativeExponentOrQuotedRawBom(text) || hasEscapedBomAfterQuote(text) || hasLongZeroRun(text);
}

QByteArrayView withoutLeadingBom(QByteArrayView text)
{
    return text.startsWith(kUtf8Bom) ? text.sliced(kUtf8Bom.size()) : text;
}

QByteArray replaceInvalidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder(bytes)).toUtf8();
}

bool mayUnderflow(QByteArrayView text)
{
    return hasNegativeExponent(text) || hasLongZeroRun(text);
}

bool mayStartTextWithBom(QByteArrayView text)
{
    return hasQuotedRawBom(text) || hasEscapedBomAfterQuote(text);
}

bool startsWithRawBom(QByteArrayView quoted)
{
    return quoted.sliced(std::min<qsizetype>(1, quoted.size())).startsWith(kUtf8Bom);
}

std::optional<QJsonDocument> parseLenient(QByteArrayView text, QString *error)
{
    QJsonParseError parse;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &parse);
    if (parse.error == QJsonParseError::IllegalUTF8String)
        doc = QJsonDocument::fromJson(replaceInvalidUtf8(text), &parse);
    if (parse.error != QJsonParseError::NoError) {
        if (error)
            *error = parse.errorString();
        return std::nullopt;
    }
    return doc;
}

std::optional<QString> readJsonString(QByteArrayView quoted, bool keepLeadingBom)
{
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return std::nullopt;
    const QByteArrayView inner = quoted.sliced(1, quoted.size() - 2);
    bool plain = true;
    for (const char c : inner) {
        if (uchar(c) < 0x20 || uchar(c) >= 0x80 || c == '\\' || c == '"') {
            plain = false;
            break;
        }
    }
    if (plain)
        return QString::fromLatin1(inner);
    // The order the snapshot's reader tries: strict JSON, strict JSON of the text with invalid
    // bytes replaced, then Qt's parser.
    simdjson::dom::parser parser;
    simdjson::dom::element e;
    simdjson::error_code parsed = parser.parse(quoted.data(), size_t(quoted.size()), true).get(e);
    if (parsed == simdjson::UTF8_ERROR) {
        const QByteArray replaced = replaceInvalidUtf8(quoted);
        parsed = parser.parse(replaced.constData(), size_t(replaced.size()), true).get(e);
    }
    if (parsed == simdjson::SUCCESS && e.is_string()) {
        const std::string_view bytes = e.get_string().value_unsafe();
        const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        if ((keepLeadingBom || !startsWithRawBom(quoted))
            && QByteArrayView(bytes.data(), qsizetype(bytes.size())).startsWith(kUtf8Bom))
            return QChar(0xfeff) + text;
        return text;
    }
    QByteArray wrapped;
    wrapped.reserve(quoted.size() + 2);
    wrapped.append('[').append(quoted).append(']');
    const std::optional<QJsonDocument> doc = parseLenient(wrapped, nullptr);
    if (!doc || !doc->isArray() || !doc->array().at(0).isString())
        return std::nullopt;
    return doc->array().at(0).toString();
}

} // namespace zelkor::jsontext
