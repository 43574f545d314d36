#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace zelkor {

// A JSON object text cut into parts that can be parsed one at a time: the skeleton is the text
// with every member value of the top object, and every member value of an object inside it,
// replaced by 0; the slices are the values cut out, in text order. Parsing the skeleton and the
// slices each as JSON accepts exactly what parsing the whole text accepts (up to the nesting
// limit), while only one slice's parsed document need exist at a time.
struct JsonSlices {
    struct Range {
        qsizetype offset = 0;
        qsizetype size = 0;
    };
    // Where a member value of a skeleton object went: a slice, or an object of the skeleton
    // whose own member values are slices (then `table` names its entry in `tables`).
    struct Child {
        int slice = -1;
        int table = -1;
    };

    QByteArray skeleton;
    std::vector<Range> slices;
    // tables[0] is the top object; each table lists its object's members in text order.
    std::vector<std::vector<Child>> tables;
};

// Follows a bracketed JSON value ({...} or [...]) through text that may arrive in pieces. Only
// quotes, backslashes and brackets count: whether the value is JSON is for its parser to say.
class BracketWalk {
public:
    // Looks at data[from, n), where data[0] lies at `offset` in the whole text; the first byte
    // looked at must be the value's opening bracket. Returns the index just past its closing
    // bracket, or -1 when the value goes on past n (the next call goes on from there).
    qsizetype scan(const char *data, qsizetype n, qsizetype from, qint64 offset = 0);

private:
    bool step(char c, qint64 at);

    int m_depth = 0;
    bool m_inString = false;
    qint64 m_escaped = -1;  // where the byte after a backslash in a string lies
};

// False when the text is not laid out as a JSON object this way can cut (it then may or may not
// be JSON at all); true does not mean the parts are valid JSON, only that they are cut out.
bool sliceJsonObject(QByteArrayView text, JsonSlices &out);

} // namespace zelkor
