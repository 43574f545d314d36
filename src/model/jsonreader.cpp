#include "model/partreader.h"

#include "model/jsontext.h"
#include "model/reader.h"
#include "model/recordreader.h"
#include "model/saturate.h"
#include "model/valuerules.h"

#include <simdjson.h>

#include <string_view>
#include <vector>

// The snapshot's parts and its skeleton are read from simdjson's documents: parsing runs at
// memory speed and the records are filled straight from them, without building Qt's JSON
// containers first.
namespace zelkor {

namespace {

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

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

// As deep as a part may nest: it lies one or two levels below the top of the snapshot, whose
// whole text must nest no deeper than the parser's limit.
constexpr size_t kPartDepth = simdjson::DEFAULT_MAX_DEPTH - 8;

// Strict JSON, or the same with invalid UTF-8 replaced (which both parsers read as U+FFFD).
simdjson::error_code parseStrict(simdjson::dom::parser &parser, QByteArrayView text, bool padded,
                                 QByteArray &replaced, Element &root)
{
    simdjson::error_code parsed = parser.parse(text.data(), size_t(text.size()), !padded).get(root);
    if (parsed == simdjson::UTF8_ERROR) {
        replaced = jsontext::replaceInvalidUtf8(text);
        parsed = parser.parse(replaced.constData(), size_t(replaced.size()), true).get(root);
    }
    return parsed;
}

template <typename T, typename Read>
void file(QMap<QString, T> &map, const QString &key, Element root, Read read)
{
    map.insert(key, read(root));
}

} // namespace

struct PartReader::State {
    simdjson::dom::parser parser;
    bool allocated = false;
    QByteArray replaced;
    TextInterner texts;

    bool parse(QByteArrayView text, bool padded, Element &root)
    {
        replaced = QByteArray();
        if (!allocated) {
            if (parser.allocate(std::max<size_t>(size_t(text.size()), 4096), kPartDepth) != simdjson::SUCCESS)
                return false;
            allocated = true;
        }
        return parseStrict(parser, text, padded, replaced, root) == simdjson::SUCCESS;
    }
};

PartReader::PartReader() : m(std::make_unique<State>()) {}

PartReader::~PartReader() = default;

bool PartReader::readRecord(Collection collection, QByteArrayView text, bool padded, const QString &key,
                            WorkspaceDto &into)
{
    using namespace records;
    Element root;
    if (!m->parse(text, padded, root) || !root.is_object())
        return false;
    switch (collection) {
    case Collection::Media: file(into.media, key, root, readMedia<SimdJson>); break;
    case Collection::Timelines:
        into.timelines.insert(key, readTimeline<SimdJson>(root, m->texts));
        break;
    case Collection::Groups: file(into.groups, key, root, readGroup<SimdJson>); break;
    case Collection::Notes: file(into.notes, key, root, readNote<SimdJson>); break;
    case Collection::Issues: file(into.issues, key, root, readIssue<SimdJson>); break;
    case Collection::Selections: file(into.selections, key, root, readSelection<SimdJson>); break;
    case Collection::Asr: file(into.asr, key, root, readAsr<SimdJson>); break;
    }
    return true;
}

bool PartReader::replacedInvalidUtf8() const
{
    return !m->replaced.isNull();
}

bool PartReader::readMember(Member member, QByteArrayView text, bool padded, WorkspaceDto &into)
{
    using namespace records;
    Element root;
    if (!m->parse(text, padded, root))
        return false;
    switch (member) {
    case Member::Order: into.order = readStringList<SimdJson>(root); break;
    case Member::GroupOrder: into.groupOrder = readStringList<SimdJson>(root); break;
    case Member::Messages: into.messages = readList<SimdJson, MessageDto>(root, readMessageMap<SimdJson>); break;
    case Member::Tasks: into.tasks = readList<SimdJson, TaskDto>(root, readTask<SimdJson>); break;
    case Member::Task: into.task = readOptional<SimdJson, TaskDto>(root, readTask<SimdJson>); break;
    case Member::Instance: into.instance = readOptional<SimdJson, InstanceDto>(root, readInstance<SimdJson>); break;
    case Member::Ui: into.ui = readOptional<SimdJson, UiDto>(root, readUi<SimdJson>); break;
    }
    return true;
}

std::optional<WorkspaceDto> readKeptText(QByteArray &&kept, bool replaceInvalidUtf8, QString *error)
{
    QByteArray text = std::move(kept);
    // Qt's parser reads text with invalid UTF-8 anywhere as the whole text with it replaced,
    // which changes what a backslash before a byte elsewhere means: a part that had some makes
    // the skeleton read as replaced too.
    if (replaceInvalidUtf8)
        text = jsontext::replaceInvalidUtf8(jsontext::withoutLeadingBom(text));
    const QByteArrayView view = jsontext::withoutLeadingBom(text);
    const bool padded = text.capacity() - text.size() >= jsontext::kPadding;
    simdjson::dom::parser parser;
    QByteArray replaced;
    Element root;
    if (jsontext::mayStartTextWithBom(view) || parseStrict(parser, view, padded, replaced, root) != simdjson::SUCCESS) {
        // Text beyond strict JSON, or no JSON at all: Qt's parser reads it or says why not.
        const WorkspacePtr ws = readWorkspaceJsonQt(view, error);
        if (!ws)
            return std::nullopt;
        return *ws;
    }
    if (!root.is_object()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return records::readWorkspace<SimdJson>(root);
}

} // namespace zelkor
