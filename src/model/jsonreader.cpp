#include "model/reader.h"

#include "model/recordreader.h"
#include "model/jsonslices.h"
#include "model/saturate.h"
#include "model/valuerules.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <simdjson.h>

#include <memory>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Snapshots are read from simdjson's documents: parsing runs at memory speed and the records are
// filled straight from them, without building Qt's JSON containers first. The text is cut into
// parts first (JsonSlices), each parsed as the readers come to it; text the cut or a part's
// parser refuses is parsed whole, which gives the verdict and the reason.
namespace zelkor {

namespace {

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

QString utf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The value rules on simdjson's elements, giving exactly what they give on Qt's parsed values.
struct SimdJson {
    // An object is handed on as the element itself: whatever is not an object reads as an
    // empty one, so a record in the wrong place reads as all defaults.
    using Value = Element;
    using Object = Element;

    // The keys one record reads. Members usually arrive in the same order from one record to
    // the next, so the entry after the previous match is tried first.
    class Keys
    {
    public:
        Keys(std::initializer_list<std::string_view> keys) : m_keys(keys) {}
        int indexOf(std::string_view key, int hint) const
        {
            const int n = int(m_keys.size());
            if (hint < n && m_keys[size_t(hint)] == key)
                return hint;
            for (int i = 0; i < n; ++i) {
                if (m_keys[size_t(i)] == key)
                    return i;
            }
            return -1;
        }

    private:
        std::vector<std::string_view> m_keys;
    };

    // A value many records repeat (a clip's kind, track, source) comes from the interner.
    class RepeatedText
    {
    public:
        explicit RepeatedText(TextInterner &interner) : m_text(interner) {}
        QString text(Value v, const QString &def = {})
        {
            if (!v.is_string()) {
                const QString t = SimdJson::text(v);
                return t.isNull() ? def : t;
            }
            return m_text.utf8(v.get_string().value_unsafe());
        }

    private:
        zelkor::RepeatedText m_text;
    };

    // The short texts of one record (a clip's id, label, colour...) in a block shared with the
    // records read before it: each is a ClipText sharing the block, which lives while any of
    // them does. ASCII bytes are copied as they are; other text is decoded first.
    class TextBlock
    {
    public:
        TextBlock() = default;
        TextBlock(const TextBlock &) = delete;
        TextBlock &operator=(const TextBlock &) = delete;

        // Sets `to` from the value, now or at finish(). A later value for the same text wins.
        void add(ClipText &to, Value v)
        {
            if (v.is_string()) {
                const std::string_view raw = v.get_string().value_unsafe();
                if (isAscii(raw) ? m_batch.setAscii(to, raw) : m_batch.set(to, utf8(raw)))
                    return;
            }
            set(to, SimdJson::text(v));
        }
        void set(ClipText &to, const QString &text)
        {
            if (!m_batch.set(to, text))
                to = text;
        }
        // Gives every text added since the last finish its value; call before the texts are
        // read and while the values' document still exists.
        void finish() { m_batch.finish(&m_arena); }

    private:
        static bool isAscii(std::string_view s)
        {
            for (const char c : s)
                if (uchar(c) >= 0x80)
                    return false;
            return true;
        }

        ClipTextBatch m_batch;
        ClipTextArena m_arena;
    };

    // Every member in text order, its name as parsed.
    template <typename F>
    static void forEachRawMember(Object m, F &&f)
    {
        simdjson::dom::object obj;
        if (m.get_object().get(obj) != simdjson::SUCCESS)
            return;
        for (const simdjson::dom::key_value_pair field : obj)
            f(field.key, field.value);
    }
    // The members `keys` names, for any object forEachRawMember walks. Later members override
    // earlier ones of the same name, as in a parsed Qt object.
    template <typename Adaptor, typename F>
    static void forEachKnownMember(typename Adaptor::Object m, const Keys &keys, F &&f)
    {
        int next = 0;
        Adaptor::forEachRawMember(m, [&keys, &f, &next](std::string_view key, typename Adaptor::Value value) {
            const int index = keys.indexOf(key, next);
            if (index < 0)
                return;
            next = index + 1;
            f(index, value);
        });
    }
    template <typename F>
    static void forEachField(Object m, const Keys &keys, F &&f)
    {
        forEachKnownMember<SimdJson>(m, keys, std::forward<F>(f));
    }
    template <typename F>
    static void forEachMember(Object m, F &&f)
    {
        forEachRawMember(m, [&f](std::string_view key, Element value) { f(utf8(key), value); });
    }
    template <typename F>
    static void forEachElement(Value v, F &&f)
    {
        simdjson::dom::array array;
        if (v.get_array().get(array) != simdjson::SUCCESS)
            return;
        for (const Element element : array)
            f(element);
    }

    static bool isObject(Value v) { return v.is_object(); }
    static bool isArray(Value v) { return v.is_array(); }
    static bool isString(Value v) { return v.is_string(); }
    static Object object(Value v) { return v; }
    static qsizetype arraySize(Value v)
    {
        simdjson::dom::array array;
        return v.get_array().get(array) == simdjson::SUCCESS ? qsizetype(array.size()) : 0;
    }
    static QString string(Value v) { return utf8(v.get_string().value_unsafe()); }

    // Qt's parser keeps every whole number as an integer, so a negative zero reads as 0.
    static double number(Value v)
    {
        switch (v.type()) {
        case Type::INT64: return double(v.get_int64().value_unsafe());
        case Type::UINT64: return double(v.get_uint64().value_unsafe());
        default: return v.get_double().value_unsafe() + 0.0;
        }
    }

    static QString text(Value v, const QString &def = QString())
    {
        switch (v.type()) {
        case Type::STRING: return string(v);
        case Type::INT64:
        case Type::UINT64:
        case Type::DOUBLE: return rules::numberText(number(v));
        default: return def;
        }
    }
    static qint64 int64(Value v)
    {
        switch (v.type()) {
        case Type::INT64: return v.get_int64().value_unsafe();
        case Type::UINT64:
        case Type::DOUBLE: return saturatingInt64(number(v));
        case Type::STRING: return rules::int64FromText(string(v));
        default: return 0;
        }
    }
    static qint32 int32(Value v) { return qint32(quint32(quint64(int64(v)))); }
    static double real(Value v, double def)
    {
        switch (v.type()) {
        case Type::INT64:
        case Type::UINT64:
        case Type::DOUBLE: return number(v);
        case Type::STRING: return rules::realFromText(string(v), def);
        default: return def;
        }
    }
    static bool flag(Value v) { return v.type() == Type::BOOL && v.get_bool().value_unsafe(); }
};

// A snapshot cut into slices (see JsonSlices) and parsed a slice at a time, as the readers come
// to each: the parsed document of the whole text, several times the text's size, never exists.
// The readers take every slice in turn and finish with one before they touch the next.
class SliceDocuments
{
public:
    // The slices' parser refuses a little less deep nesting than the whole text's would, so
    // that nothing is accepted here that the whole text's parser would refuse.
    static constexpr size_t kSliceDepth = simdjson::DEFAULT_MAX_DEPTH - 8;

    SliceDocuments(QByteArrayView text, JsonPadding padding, const JsonSlices &slices)
        : m_text(text), m_padding(padding), m_slices(slices), m_read(slices.slices.size(), false)
    {
        simdjson::dom::parser null;
        // Neither can fail short of memory; then the first slice fails and the whole text decides.
        m_failed = null.parse_into_document(m_nullDoc, "null", 4).get(m_null) != simdjson::SUCCESS
            || m_parser.allocate(4096, kSliceDepth) != simdjson::SUCCESS;
    }

    bool failed() const { return m_failed; }

    // Slices no reader came to (members no record has) must be JSON all the same.
    bool checkUnread()
    {
        for (size_t i = 0; i < m_read.size() && !m_failed; ++i) {
            if (!m_read[i])
                element(int(i));
        }
        return !m_failed;
    }
    quint64 generation() const { return m_generation; }
    const JsonSlices &slices() const { return m_slices; }

    Element element(int slice)
    {
        if (slice == m_current)
            return m_element;
        m_current = slice;
        ++m_generation;
        const JsonSlices::Range range = m_slices.slices[size_t(slice)];
        const qsizetype after = m_text.size() - range.offset - range.size
            + (m_padding == JsonPadding::Readable ? kJsonReadPadding : 0);
        const bool copy = after < kJsonReadPadding;
        if (m_failed
            || m_parser.parse_into_document(m_doc, m_text.data() + range.offset, size_t(range.size), copy)
                       .get(m_element)
                != simdjson::SUCCESS) {
            // The read goes on over nothing and is thrown away; the whole text decides.
            m_failed = true;
            m_element = m_null;
        }
        m_read[size_t(slice)] = true;
        return m_element;
    }

private:
    QByteArrayView m_text;
    JsonPadding m_padding;
    const JsonSlices &m_slices;
    simdjson::dom::parser m_parser;
    simdjson::dom::document m_doc;
    simdjson::dom::document m_nullDoc;
    Element m_element;
    Element m_null;
    std::vector<bool> m_read;
    int m_current = -1;
    quint64 m_generation = 0;
    bool m_failed = false;
};

// A value of a sliced snapshot: an element of the skeleton or of the current slice, a
// placeholder for a slice not yet parsed, or an object of the skeleton whose members are slices.
struct SliceNode {
    Element e;
    SliceDocuments *docs = nullptr;
    int slice = -1;
    int table = -1;
};

// The value rules over a sliced snapshot: SimdJson's, once a node is resolved to its element.
struct SlicedJson {
    using Value = SliceNode;
    using Object = SliceNode;
    using Keys = SimdJson::Keys;

    static Element resolve(const SliceNode &v) { return v.slice >= 0 ? v.docs->element(v.slice) : v.e; }
    static SliceNode plain(Element e) { return SliceNode{e}; }

    class RepeatedText
    {
    public:
        explicit RepeatedText(TextInterner &interner) : m_interner(interner) {}
        QString text(Value v, const QString &def = {})
        {
            // The views it compares point into the current slice's document.
            if (v.docs && v.docs->generation() != m_generation) {
                m_generation = v.docs->generation();
                m_inner = std::make_unique<SimdJson::RepeatedText>(m_interner);
            }
            return m_inner->text(resolve(v), def);
        }

    private:
        TextInterner &m_interner;
        std::unique_ptr<SimdJson::RepeatedText> m_inner = std::make_unique<SimdJson::RepeatedText>(m_interner);
        quint64 m_generation = 0;
    };

    class TextBlock
    {
    public:
        void add(ClipText &to, Value v)
        {
            if (v.table >= 0)
                m_inner.set(to, QString());  // a skeleton object reads as an object does
            else
                m_inner.add(to, resolve(v));
        }
        void finish() { m_inner.finish(); }

    private:
        SimdJson::TextBlock m_inner;
    };

    // A skeleton object's member values carry where they went.
    template <typename F>
    static void forEachRawMember(Object m, F &&f)
    {
        if (m.table < 0) {
            SimdJson::forEachRawMember(resolve(m), [&f, &m](std::string_view key, Element value) {
                f(key, SliceNode{value, m.docs});
            });
            return;
        }
        const std::vector<JsonSlices::Child> &children = m.docs->slices().tables[size_t(m.table)];
        size_t member = 0;
        SimdJson::forEachRawMember(m.e, [&f, &m, &children, &member](std::string_view key, Element value) {
            const JsonSlices::Child child = children[member++];
            f(key, SliceNode{value, m.docs, child.slice, child.table});
        });
    }
    template <typename F>
    static void forEachField(Object m, const Keys &keys, F &&f)
    {
        SimdJson::forEachKnownMember<SlicedJson>(m, keys, std::forward<F>(f));
    }
    template <typename F>
    static void forEachMember(Object m, F &&f)
    {
        forEachRawMember(m, [&f](std::string_view key, const SliceNode &value) { f(utf8(key), value); });
    }
    template <typename F>
    static void forEachElement(Value v, F &&f)
    {
        SimdJson::forEachElement(resolve(v), [&f, &v](Element element) { f(SliceNode{element, v.docs}); });
    }

    static bool isObject(Value v) { return v.table >= 0 || resolve(v).is_object(); }
    static bool isArray(Value v) { return v.table < 0 && resolve(v).is_array(); }
    static bool isString(Value v) { return v.table < 0 && resolve(v).is_string(); }
    static Object object(Value v) { return v; }
    static qsizetype arraySize(Value v) { return v.table >= 0 ? 0 : SimdJson::arraySize(resolve(v)); }
    static QString string(Value v) { return SimdJson::string(resolve(v)); }

    // A skeleton object reads as what an object reads as in every rule below.
    static QString text(Value v, const QString &def = QString())
    {
        return v.table >= 0 ? def : SimdJson::text(resolve(v), def);
    }
    static qint64 int64(Value v) { return v.table >= 0 ? 0 : SimdJson::int64(resolve(v)); }
    static qint32 int32(Value v) { return v.table >= 0 ? 0 : SimdJson::int32(resolve(v)); }
    static double real(Value v, double def) { return v.table >= 0 ? def : SimdJson::real(resolve(v), def); }
    static bool flag(Value v) { return v.table < 0 && SimdJson::flag(resolve(v)); }
};

// Invalid bytes read as U+FFFD; a byte order mark inside the text is text.
QByteArray replaceInvalidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder(bytes)).toUtf8();
}

static_assert(kJsonReadPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

// The parser, its padded copy of the text and its index of the text are released on return:
// only the document, which holds everything parsed, is kept while the records are read.
simdjson::error_code parseInto(simdjson::dom::document &doc, QByteArrayView text, JsonPadding padding,
                               Element &root)
{
    simdjson::dom::parser parser;
    return parser.parse_into_document(doc, text.data(), size_t(text.size()), padding == JsonPadding::Absent)
        .get(root);
}

// Null when the text cannot be read a slice at a time; reading the whole text then decides.
WorkspacePtr readSliced(QByteArrayView text, JsonPadding padding, const WorkspaceDto *previous)
{
    JsonSlices slices;
    if (!sliceJsonObject(text, slices))
        return {};
    simdjson::dom::document skeletonDoc;
    Element skeleton;
    if (parseInto(skeletonDoc, slices.skeleton, JsonPadding::Absent, skeleton) != simdjson::SUCCESS
        || !skeleton.is_object())
        return {};
    SliceDocuments docs(text, padding, slices);
    if (docs.failed())
        return {};
    WorkspaceDto ws = records::readWorkspace<SlicedJson>(SliceNode{skeleton, &docs, -1, 0}, previous);
    if (!docs.checkUnread())
        return {};
    return std::make_shared<const WorkspaceDto>(std::move(ws));
}

// Parses the text into doc; on a refusal by simdjson the Qt reader's verdict is given instead.
// `release` lets go of the caller's text once it is no longer needed.
template <typename Release>
WorkspacePtr read(QByteArrayView json, JsonPadding padding, const WorkspaceDto *previous, QString *error,
                  Release &&release)
{
    QByteArrayView text = json;
    if (text.startsWith(kUtf8Bom))
        text = text.sliced(kUtf8Bom.size());
    if (WorkspacePtr ws = readSliced(text, padding, previous)) {
        release();
        return ws;
    }
    simdjson::dom::document doc;
    Element root;
    simdjson::error_code parsed = parseInto(doc, text, padding, root);
    if (parsed == simdjson::UTF8_ERROR)
        parsed = parseInto(doc, replaceInvalidUtf8(text), JsonPadding::Absent, root);
    // Text that is not strict JSON (a backslash before a byte that starts no escape, raw control
    // characters in strings, numbers such as "1." or ".5") loaded before, and a backend writing
    // it is broken but not hostile: it still loads, the slow way. Qt's parser also words the
    // error for what neither accepts.
    if (parsed != simdjson::SUCCESS)
        return readWorkspaceJsonQt(json, error);
    // The document holds its own copy of every string.
    release();
    if (!root.is_object()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return {};
    }
    return std::make_shared<const WorkspaceDto>(records::readWorkspace<SimdJson>(root, previous));
}

} // namespace

struct TimelineReader::State {
    explicit State(const WorkspaceDto *previous) : sharing(previous) {}
    simdjson::dom::parser parser;
    bool allocated = false;
    TextInterner sources;
    const records::RecordSharing sharing;
};

TimelineReader::TimelineReader(const WorkspaceDto *previous) : m(std::make_unique<State>(previous)) {}

TimelineReader::~TimelineReader() = default;

bool TimelineReader::read(QByteArrayView text, JsonPadding padding, TimelineDto &out)
{
    // As deep as a slice of a whole snapshot may nest: a timeline lies two levels down in it.
    if (!m->allocated) {
        if (m->parser.allocate(std::max<size_t>(size_t(text.size()), 4096), SliceDocuments::kSliceDepth)
            != simdjson::SUCCESS)
            return false;
        m->allocated = true;
    }
    Element root;
    if (m->parser.parse(text.data(), size_t(text.size()), padding == JsonPadding::Absent).get(root)
            != simdjson::SUCCESS
        || !root.is_object())
        return false;
    out = records::readTimeline<SimdJson>(root, m->sources, m->sharing);
    return true;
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
    Element e;
    simdjson::error_code parsed = parser.parse(quoted.data(), size_t(quoted.size()), true).get(e);
    if (parsed == simdjson::UTF8_ERROR) {
        const QByteArray replaced = replaceInvalidUtf8(quoted);
        parsed = parser.parse(replaced.constData(), size_t(replaced.size()), true).get(e);
    }
    if (parsed == simdjson::SUCCESS && e.is_string()) {
        const std::string_view bytes = e.get_string().value_unsafe();
        if (keepLeadingBom && QByteArrayView(bytes.data(), qsizetype(bytes.size())).startsWith(kUtf8Bom))
            return QChar(0xfeff) + SimdJson::string(e);
        return SimdJson::string(e);
    }
    QByteArray wrapped;
    wrapped.reserve(quoted.size() + 2);
    wrapped.append('[').append(quoted).append(']');
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error == QJsonParseError::IllegalUTF8String)
        doc = QJsonDocument::fromJson(replaceInvalidUtf8(wrapped), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || !doc.array().at(0).isString())
        return std::nullopt;
    return doc.array().at(0).toString();
}

WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error)
{
    return read(json, JsonPadding::Absent, nullptr, error, [] {});
}

WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error, JsonPadding padding,
                               const WorkspaceDto *previous)
{
    return read(json, padding, previous, error, [] {});
}

WorkspacePtr readWorkspaceJson(QByteArray &&json, QString *error, const WorkspaceDto *previous)
{
    QByteArray text = std::move(json);
    return read(text, paddingWithin(text, text), previous, error, [&text] { text = QByteArray(); });
}

JsonPadding paddingWithin(const QByteArray &buffer, QByteArrayView data)
{
    // (capacity() also counts room before the data, which removing from the front leaves. This
    // Qt has no const data_ptr(); the non-const one only hands out the pointer, it never detaches.)
    const qsizetype after = const_cast<QByteArray &>(buffer).data_ptr().freeSpaceAtEnd()
        + (buffer.constData() + buffer.size() - (data.data() + data.size()));
    return after >= kJsonReadPadding ? JsonPadding::Readable : JsonPadding::Absent;
}

} // namespace zelkor
