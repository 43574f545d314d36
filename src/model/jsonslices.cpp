/*
 * Cuts the text of a JSON object into byte ranges in one forward pass, without parsing the values.
 * Scanner copies keys and punctuation into a skeleton, writes a 0 where a value is cut out, and
 * records in tables where each member went. For nested values it relies on BracketWalk, which
 * tracks strings and bracket depth to find the closing bracket. A failure at any point ends the
 * cut with false, and what was gathered up to then stays in the output.
 */
#include "model/jsonslices.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace zelkor {

namespace {

// The end of the bracketed value starting at `pos` (just past its closing bracket), or -1.
qsizetype containerEnd(const char *data, qsizetype n, qsizetype pos)
{
    BracketWalk walk;
    return walk.scan(data, n, pos);
}

class Scanner {
public:
    Scanner(QByteArrayView text, JsonSlices &out) : m_text(text), m_out(out) {}

    bool run()
    {
        skipSpace();
        if (!objectAt(0))
            return false;
        skipSpace();
        // Text left after the closing brace and its whitespace refuses the cut.
        return m_pos == m_text.size();
    }

private:
    bool at(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    void skipSpace()
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_pos;
        }
    }

    // m_pos on the opening quote; leaves it after the closing one.
    bool skipString()
    {
        const char *data = m_text.data();
        const qsizetype n = m_text.size();
        qsizetype i = m_pos + 1;
        while (i < n) {
            const void *quote = std::memchr(data + i, '"', size_t(n - i));
            if (!quote)
                return false;
            const qsizetype at = static_cast<const char *>(quote) - data;
            // Escaped when an odd number of backslashes stands before it.
            qsizetype slashes = 0;
            // In "a\"b" one backslash precedes the second quote, so the search goes on; in "a\\"
            // two do, so that quote closes the string. The count stops at the opening quote.
            while (at - slashes - 1 > m_pos && data[at - slashes - 1] == '\\')
                ++slashes;
            if (slashes % 2 == 0) {
                m_pos = at + 1;
                return true;
            }
            i = at + 1;
        }
        return false;
    }

    // Any value; brackets are only counted, the parser of the slice checks them.
    bool skipValue()
    {
        if (m_pos >= m_text.size())
            return false;
        const char first = m_text[m_pos];
        if (first == '"')
            return skipString();
        // A number or literal runs up to the next delimiter and its spelling is not checked, so 1x
        // still becomes a slice.
        if (first != '{' && first != '[') {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size()) {
                const char c = m_text[m_pos];
                if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                    break;
                ++m_pos;
            }
            // Nothing before the delimiter, as in {"a":,}, means the value is absent.
            return m_pos > start;
        }
        const qsizetype end = containerEnd(m_text.data(), m_text.size(), m_pos);
        if (end < 0)
            return false;
        m_pos = end;
        return true;
    }

    // An object whose member values are cut out: objects too at the top level, whole values
    // below it.
    bool objectAt(int level)
    {
        if (!at('{'))
            return false;
        // Kept as an index because a nested object appends to tables, which may move the vector's
        // elements. {"a":1,"b":{"c":[2]}} gives the skeleton {"a":0,"b":{"c":0}}, slices {5,1} and
        // {16,3}, table 0 with slice 0 and table 1, and table 1 with slice 1.
        const int table = int(m_out.tables.size());
        m_out.tables.emplace_back();
        m_out.skeleton.append('{');
        ++m_pos;
        skipSpace();
        if (at('}')) {
            m_out.skeleton.append('}');
            ++m_pos;
            return true;
        }
        for (;;) {
            if (!at('"'))
                return false;
            const qsizetype keyStart = m_pos;
            if (!skipString())
                return false;
            m_out.skeleton.append(m_text.sliced(keyStart, m_pos - keyStart));
            skipSpace();
            if (!at(':'))
                return false;
            m_out.skeleton.append(':');
            ++m_pos;
            skipSpace();
            JsonSlices::Child child;
            if (level == 0 && at('{')) {
                child.table = int(m_out.tables.size());
                if (!objectAt(level + 1))
                    return false;
            } else {
                const qsizetype start = m_pos;
                if (!skipValue())
                    return false;
                child.slice = int(m_out.slices.size());
                m_out.slices.push_back({start, m_pos - start});
                m_out.skeleton.append('0');
            }
            // One entry per member, repeated keys included, in text order: readers pair entries
            // with skeleton members by counting.
            m_out.tables[size_t(table)].push_back(child);
            skipSpace();
            if (at(',')) {
                m_out.skeleton.append(',');
                ++m_pos;
                skipSpace();
                // The loop then demands a key, so a comma before the closing brace is refused.
                continue;
            }
            if (at('}')) {
                m_out.skeleton.append('}');
                ++m_pos;
                return true;
            }
            return false;
        }
    }

    QByteArrayView m_text;
    JsonSlices &m_out;
    qsizetype m_pos = 0;
};

} // namespace

bool sliceJsonObject(QByteArrayView text, JsonSlices &out)
{
    out = JsonSlices();
    return Scanner(text, out).run();
}


// True when a closing bracket brings the depth to zero. Positions must rise from call to call, but
// plain characters may be left out: a backslash at 5 marks 6, and if 6 is never passed in, the
// mark matches nothing later.
bool BracketWalk::step(char c, qint64 at)
{
    if (at == m_escaped)
        return false;
    if (m_inString) {
        if (c == '\\')
            m_escaped = at + 1;
        else if (c == '"')
            m_inString = false;
        return false;
    }
    if (c == '"')
        m_inString = true;
    else if (c == '{' || c == '[')
        ++m_depth;
    else if (c == '}' || c == ']')
        return --m_depth == 0;
    return false;
}

// Only quotes, backslashes and brackets matter, and they are rare: sixteen bytes are looked at
// at once where the instructions exist.
qsizetype BracketWalk::scan(const char *data, qsizetype n, qsizetype from, qint64 offset)
{
    // The walk's state lives in members, and offset turns indexes in data into positions for step;
    // the result stays an index in data.
    qsizetype i = from;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i openBrace = _mm_set1_epi8('{');
    const __m128i closeBrace = _mm_set1_epi8('}');
    const __m128i openBracket = _mm_set1_epi8('[');
    const __m128i closeBracket = _mm_set1_epi8(']');
    // Full blocks only, so the load stays within n; the loop below takes the remaining bytes.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, openBrace), _mm_cmpeq_epi8(v, closeBrace))),
            _mm_or_si128(_mm_cmpeq_epi8(v, openBracket), _mm_cmpeq_epi8(v, closeBracket)));
        // Clearing the lowest set bit visits hits in text order, which step depends on: mask 1010
        // gives bytes 1, then 3.
        for (auto bits = unsigned(_mm_movemask_epi8(hits)); bits; bits &= bits - 1) {
            const qsizetype at = i + std::countr_zero(bits);
            if (step(data[at], offset + at))
                return at + 1;
        }
    }
#endif
    for (; i < n; ++i) {
        if (step(data[i], offset + i))
            return i + 1;
    }
    return -1;
}

} // namespace zelkor
