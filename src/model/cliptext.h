#pragma once

#include <QAnyStringView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <string_view>

class QDebug;

namespace zelkor {

class ClipText;

// Where the texts of consecutive records go: blocks holding a few records' texts each, instead
// of one allocation a text. A block lives while any of its texts does.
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
    qsizetype m_used = 0;
    qsizetype m_capacity = 0;
};

// A clip's own text (id, label, colour...) in the size of one pointer, for records that exist by
// the ten thousand: a QString takes three, and an allocation of its own. The characters live in
// a reference-counted block of ours that holds several texts of a few records, one byte a
// character where every character is below U+0100, UTF-16 otherwise. A QString is made from it
// only on request (toString copies).
class ClipText
{
public:
    ClipText() noexcept = default;
    // Copies the characters into a block of their own; an empty text takes no block.
    ClipText(QStringView text);  // NOLINT: implicit, so records are written from literals and QStrings
    ClipText(const QString &text) : ClipText(QStringView(text)) {}  // NOLINT: as above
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
    // The same for texts of any kind.
    static void fill(ClipText *const *to, const QStringView *texts, int count, ClipTextArena *arena = nullptr);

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
    friend class ClipTextBatch;
    struct Piece;
    static char *placeAlone(const Piece &piece);
    static void fillPieces(ClipText *const *to, const Piece *pieces, int count, ClipTextArena *arena);
    void ref() const noexcept;
    void deref() noexcept;

    char *m_data = nullptr;  // the first character; null: the empty text
};

// The short texts of one record, gathered while its members are read and given their blocks
// together by finish(). A later text for the same field replaces the earlier one.
class ClipTextBatch
{
public:
    // ASCII bytes that stay where they are until finish(). False when the batch is full and `to`
    // is not in it: the caller sets the field itself.
    bool setAscii(ClipText &to, std::string_view bytes);
    bool set(ClipText &to, QString text);
    // Forgets a text gathered for `to`, which the caller sets itself.
    void drop(ClipText &to);
    void finish(ClipTextArena *arena);

private:
    static constexpr int kMax = 8;
    int slotFor(ClipText &to);

    ClipText *m_to[kMax] = {};
    std::string_view m_ascii[kMax];
    QString m_texts[kMax];  // used where the slot's text is not ASCII bytes
    bool m_isAscii[kMax] = {};
    int m_count = 0;
};

// The same for equal texts of either form.
size_t qHash(const ClipText &text, size_t seed = 0) noexcept;
QDebug operator<<(QDebug debug, const ClipText &text);

} // namespace zelkor
