#include "model/jsonslices.h"

#include <array>
#include <cstring>

namespace zelkor {

namespace {

constexpr auto kBracketOrQuote = [] {
    std::array<bool, 256> table{};
    for (const char c : {'"', '{', '}', '[', ']'})
        table[uchar(c)] = true;
    return table;
}();

class Scanner {
public:
    Scanner(QByteArrayView text, JsonSlices &out) : m_text(text), m_out(out) {}

    bool run()
    {
        skipSpace();
        if (!objectAt(0))
            return false;
        skipSpace();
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
        if (first != '{' && first != '[') {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size()) {
                const char c = m_text[m_pos];
                if (c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
                    break;
                ++m_pos;
            }
            return m_pos > start;
        }
        const char *data = m_text.data();
        const qsizetype n = m_text.size();
        int depth = 0;
        while (m_pos < n) {
            const uchar c = uchar(data[m_pos]);
            if (!kBracketOrQuote[c]) {
                ++m_pos;
                continue;
            }
            if (c == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (--depth == 0) {
                ++m_pos;
                return true;
            }
            ++m_pos;
        }
        return false;
    }

    // An object whose member values are cut out: objects too at the top level, whole values
    // below it.
    bool objectAt(int level)
    {
        if (!at('{'))
            return false;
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
            m_out.tables[size_t(table)].push_back(child);
            skipSpace();
            if (at(',')) {
                m_out.skeleton.append(',');
                ++m_pos;
                skipSpace();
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

} // namespace zelkor
