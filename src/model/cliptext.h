#pragma once

#include <QAnyStringView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <string_view>
#include <type_traits>
#include <utility>

class QDebug;

namespace zelkor {

class ClipText;

// Where the ASCII texts of consecutive records go: blocks holding a few records' texts each,
// instead of one block a record. A block lives while any of its texts does.
class ClipTextArena
{
public:
    ClipTextArena() = default;
    ClipTextArena(const ClipTextArena &) = delete;
    ClipTextArena &operator=(const ClipTextArena &) = delete;
    ~ClipTextArena();

private:
    friend class ClipText;
    // Where `bytes` more of texts go in the block being filled, which is replaced when full.
    qsizetype reserve(qsizetype bytes);
    void release();

    void *m_block = nullptr;  // the block being filled, with one reference of the arena's own
    char *m_first = nullptr;
    qsizetype m_used = 0;
    qsizetype m_capacity = 0;
};

// A clip's text in the size of one pointer, for records that exist by the ten thousand: a
// QString takes three. The characters live in a reference-counted block, which can hold several
// texts of a clip, in one of two forms:
// - UTF-16 in a block that QString itself understands, so converting to QString shares the
//   characters instead of copying them (the texts many clips share: kind, track, source);
// - ASCII, one byte a character (a clip's own id, label, colour...), converted on demand.
// The two 16-bit units just before the characters say where the block starts, the form and the
// length.
class ClipText
{
public:
    ClipText() noexcept = default;
    // Copies the characters into a UTF-16 block of their own; an empty text takes no block.
    ClipText(const QString &text);  // NOLINT: implicit, as the QString fields it replaces were
    ClipText(const ClipText &other) noexcept : m_data(other.m_data) { ref(); }
    ClipText(ClipText &&other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
    ~ClipText() { deref(); }

    ClipText &operator=(const ClipText &other) noexcept;
    ClipText &operator=(ClipText &&other) noexcept;
    ClipText &operator=(const QString &text) { return *this = ClipText(text); }

    // Gives to[i] the text texts[i], ASCII only, all in as few blocks as their lengths allow;
    // with an arena, in its blocks.
    static void fillAscii(ClipText *const *to, const std::string_view *texts, int count,
                          ClipTextArena *arena = nullptr);
    // The same for texts of any kind: the ASCII ones share a block, the others take their own.
    static void fill(ClipText *const *to, const QStringView *texts, int count, ClipTextArena *arena = nullptr);

    operator QString() const { return toString(); }  // NOLINT: implicit on purpose
    QString toString() const;
    QAnyStringView view() const noexcept;

    bool isEmpty() const noexcept { return m_data == nullptr; }
    qsizetype size() const noexcept;

    friend bool operator==(const ClipText &a, const ClipText &b) noexcept
    {
        return a.m_data == b.m_data || QAnyStringView::equal(a.view(), b.view());
    }
    friend bool operator==(const ClipText &a, const QString &b) noexcept
    {
        return QAnyStringView::equal(a.view(), b);
    }
    friend bool operator==(const ClipText &a, QStringView b) noexcept { return QAnyStringView::equal(a.view(), b); }
    friend bool operator==(const ClipText &a, QLatin1StringView b) noexcept
    {
        return QAnyStringView::equal(a.view(), b);
    }
    friend bool operator<(const ClipText &a, const ClipText &b) noexcept
    {
        return QAnyStringView::compare(a.view(), b.view()) < 0;
    }

private:
    template <typename Text>
    static void fill(ClipText *const *to, const Text *texts, int count, ClipTextArena *arena);
    void ref() const noexcept;
    void deref() noexcept;

    char *m_data = nullptr;  // the first character; null: the empty text
};

// The short texts of one record, gathered while its members are read and given their blocks
// together by finish(). A later text for the same field replaces the earlier one. Text is
// std::string_view (ASCII bytes that outlive the batch until finish) or QString.
template <typename Text>
class ClipTextBatch
{
public:
    // False when the batch is full and `to` is not in it: the caller sets the field itself.
    bool set(ClipText &to, Text text)
    {
        const int i = indexOf(&to);
        if (i >= 0) {
            m_texts[i] = std::move(text);
            return true;
        }
        if (m_count == kMax)
            return false;
        m_to[m_count] = &to;
        m_texts[m_count++] = std::move(text);
        return true;
    }
    // Forgets a text gathered for `to`, which the caller sets itself.
    void drop(ClipText &to)
    {
        const int i = indexOf(&to);
        if (i < 0)
            return;
        --m_count;
        m_to[i] = m_to[m_count];
        m_texts[i] = std::move(m_texts[m_count]);
        m_texts[m_count] = Text();
    }
    void finish(ClipTextArena *arena)
    {
        if (m_count == 0)
            return;
        if constexpr (std::is_same_v<Text, QString>) {
            QStringView views[kMax];
            for (int i = 0; i < m_count; ++i)
                views[i] = m_texts[i];
            ClipText::fill(m_to, views, m_count, arena);
        } else {
            ClipText::fillAscii(m_to, m_texts, m_count, arena);
        }
        for (int i = 0; i < m_count; ++i)
            m_texts[i] = Text();
        m_count = 0;
    }

private:
    static constexpr int kMax = 8;
    int indexOf(const ClipText *to) const
    {
        for (int i = 0; i < m_count; ++i)
            if (m_to[i] == to)
                return i;
        return -1;
    }

    ClipText *m_to[kMax] = {};
    Text m_texts[kMax];
    int m_count = 0;
};

// The same for equal texts of either form.
size_t qHash(const ClipText &text, size_t seed = 0) noexcept;
QDebug operator<<(QDebug debug, const ClipText &text);

} // namespace zelkor
