// A JSON text read into one flat array of nodes: the form in which the
// SugarCRM link walks the pages of query replies. Reading a page so costs a
// small part of building Jansson values (no heap object per value, no hash
// table per object), which matters most for pages read again and again from
// the reply cache. The document keeps one copy of the text, in which its
// strings are decoded where they lie. The few values that must leave as
// Jansson values (objects and arrays read as text) are rebuilt by to_json.
//
// parse() accepts exactly the texts json_loadb(text, length, 0, ...) accepts
// and reads the same values: an object or an array at the top, strict number
// and string syntax, UTF-8 checked, no \u0000, values nested at most 2048
// deep, nothing but white space after the value. Of repeated keys of an
// object the last one counts, as in Jansson.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct json_t;

class JsonDoc {
public:
    enum Type : uint8_t { OBJECT, ARRAY, STRING, INTEGER, REAL, TRUE, FALSE, NUL };
    // A node of the document; npos is none.
    using Ref = uint32_t;
    static constexpr Ref npos = 0xFFFFFFFFu;

    // Reads a text; false (and an empty document) when Jansson would refuse it.
    bool parse(const char* text, size_t length);
    // Forgets the document and its memory.
    void clear();
    bool empty() const { return nodes_.empty(); }
    void swap(JsonDoc& other) noexcept;

    Ref root() const { return nodes_.empty() ? npos : 0; }
    Type type(Ref r) const { return nodes_[r].type; }
    bool is(Ref r, Type t) const { return r != npos && nodes_[r].type == t; }

    // Objects: the value of the last member with that key; npos when there is
    // none or r is not an object.
    Ref member(Ref object, std::string_view key) const;
    // Arrays: their elements in order (an empty list for anything else).
    void elements(Ref array, std::vector<Ref>* out) const;
    // Objects: their members as Jansson walks them (json_object_foreach):
    // keys in the order they first appear, each with the value of its last
    // appearance. An empty list for anything else.
    struct Member {
        std::string_view key;  // followed by a NUL byte
        Ref value;
    };
    void members(Ref object, std::vector<Member>* out) const;
    // Objects and arrays: members or elements.
    uint32_t count(Ref r) const { return nodes_[r].count; }

    // Strings: the decoded text; it is followed by a NUL byte.
    std::string_view string(Ref r) const { return {text_.data() + nodes_[r].text.offset, nodes_[r].text.length}; }
    const char* c_string(Ref r) const { return text_.data() + nodes_[r].text.offset; }
    int64_t integer(Ref r) const { return nodes_[r].integer; }
    double real(Ref r) const { return nodes_[r].real; }

    // A new Jansson value equal to node r (none on allocation failure).
    json_t* to_json(Ref r) const;

private:
    struct Node {
        Type type;
        uint32_t end;  // the node after this one's subtree
        union {
            int64_t integer;
            double real;
            struct {
                uint32_t offset;  // where the decoded text lies in text_
                uint32_t length;
            } text;               // strings
            uint32_t count;       // objects and arrays
        };
    };
    static_assert(sizeof(Node) == 16);

    bool fail();
    bool read_string(char*& s, char* e);
    bool read_number(char*& s, char* e);
    Ref push(Type t);

    std::vector<Node> nodes_;
    std::string text_;  // a copy of the text, its strings decoded in place
};
