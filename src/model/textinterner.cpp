/*
 * Gives equal texts one shared QString. UTF-8 input is looked up by its raw bytes and decoded only
 * on a miss, then joins the table for decoded text. RepeatedText remembers the last value to skip
 * even that lookup.
 */
#include "model/textinterner.h"

#include "model/kinds.h"

namespace zelkor {

TextInterner::TextInterner()
{
    for (const QString &kind : {kinds::kVideo, kinds::kAudio, kinds::kSubtitle, kinds::kMarker, kinds::kMock})
        m_texts.insert(QStringView(kind), kind);
}

QString TextInterner::intern(QStringView text)
{
    if (text.isEmpty())
        return QString();
    if (const auto it = m_texts.constFind(text); it != m_texts.cend())
        return *it;
    const QString own = text.toString();
    // The key must view own, whose characters the stored value keeps alive, not the caller's text.
    m_texts.insert(QStringView(own), own);
    return own;
}

QString TextInterner::internUtf8(std::string_view bytes)
{
    if (bytes.empty())
        return QString();
    const QByteArray key = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    if (const auto it = m_utf8.constFind(key); it != m_utf8.cend())
        return *it;
    const QString text = intern(QString::fromUtf8(key));
    // A deep copy, because key only borrows the caller's bytes.
    m_utf8.insert(QByteArray(bytes.data(), qsizetype(bytes.size())), text);
    return text;
}

QString RepeatedText::utf8(std::string_view bytes)
{
    if (!m_haveBytes || bytes != m_lastBytes) {
        m_last = m_interner.internUtf8(bytes);
        m_lastBytes = bytes;
        m_haveBytes = true;
    }
    return m_last;
}

QString RepeatedText::text(const QString &text)
{
    // m_last may stop matching m_lastBytes from here on.
    m_haveBytes = false;
    if (m_last != text || m_last.isNull() != text.isNull())
        m_last = m_interner.intern(text);
    return m_last;
}

} // namespace zelkor
