// libFuzzer target for the editor: the syntax tree of a fuzzed document,
// then a chain of fuzzed edits made by the library's editing operations.
//
// Input: a document, then (after the first NUL byte, if any) edit bytes.
// For a document that parses:
//   - its syntax tree agrees with the data tree (every key, every value's
//     start, every array's size), and every path has key, value and entry
//     spans inside the text, in order;
//   - each edit (set a key, set / insert / remove an element, remove a key,
//     set a comment or the comment lines above, the quick scalar edit) either
//     fails with a reason other than an unreadable result, or gives a text
//     that parses and reads back as the same edit made on a plain copy of
//     the data (so nothing else changed). The next edit works on that text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.hpp"
#include "toml/edit.hpp"
#include "toml/syntax.hpp"
#include "toml/toml.hpp"

using namespace toml::edit;
using toml::syntax::Node;
using toml::syntax::Tree;

namespace {

// Converts a data value into the editor's Item model, recursing into arrays and tables so the
// model holds the whole subtree. Table members keep the order in which the table yields them, and
// a float keeps only its numeric value.
Item item_of(toml::Value v) {
    Item item;
    switch (v.type()) {
        case toml::Type::String: item.kind = Item::Kind::String; item.string = v.string(); break;
        case toml::Type::Integer: item.kind = Item::Kind::Integer; item.integer = v.integer(); break;
        case toml::Type::Float: item.kind = Item::Kind::Float; item.floating = v.floating().value; break;
        case toml::Type::Boolean: item.kind = Item::Kind::Boolean; item.boolean = v.boolean(); break;
        case toml::Type::DateTime: item.kind = Item::Kind::DateTime; item.datetime = v.datetime(); break;
        case toml::Type::Array:
            item.kind = Item::Kind::Array;
            for (toml::Value e : v.array()) item.elements.push_back(item_of(e));
            break;
        case toml::Type::Table:
            item.kind = Item::Kind::Table;
            for (auto entry : v.table()) item.members.push_back(Member{std::string(entry.key.text), item_of(entry.value)});
            break;
    }
    return item;
}

// Builds the model of the whole document as a table item. Each edit in the chain is made on a
// fresh copy of this model, and the edited text must read back equal to it.
Item root_item(const toml::Document& doc) {
    Item item;
    item.kind = Item::Kind::Table;
    for (auto entry : doc.root()) item.members.push_back(Member{std::string(entry.key.text), item_of(entry.value)});
    return item;
}

// The model's item at a path; nullptr if it leads nowhere.
Item* at(Item& root, const Path& path, std::size_t count) {
    // Walks the path one step at a time. An index step needs an array with more elements than the
    // index; a key step needs a table holding that key. Any mismatch gives nullptr. With repeated
    // keys the last match wins. `count` lets a caller resolve only a prefix, such as the parent of
    // the path's last step.
    Item* cur = &root;
    for (std::size_t i = 0; i < count; ++i) {
        const Step& s = path[i];
        if (s.is_index) {
            if (cur->kind != Item::Kind::Array || s.index >= cur->elements.size()) return nullptr;
            cur = &cur->elements[s.index];
        } else {
            if (cur->kind != Item::Kind::Table) return nullptr;
            Item* found = nullptr;
            for (auto& m : cur->members) {
                if (m.key == s.key) found = &m.value;
            }
            if (found == nullptr) return nullptr;
            cur = found;
        }
    }
    return cur;
}

// Declared ahead because paths and table_paths call each other.
void paths(toml::Value v, Path& path, std::vector<Path>& out);

// Appends, in table order, the path to each entry and then the paths beneath it, so a parent's
// path always comes before its children's. `path` is a shared stack that is pushed and popped
// around each step, so it ends as it began.
void table_paths(toml::Table t, Path& path, std::vector<Path>& out) {
    for (auto entry : t) {
        path.push_back(Step::of(entry.key.text));
        out.push_back(path);
        paths(entry.value, path, out);
        path.pop_back();
    }
}

// Scalars add nothing. An array adds one index path per element, each followed by that element's
// own paths. For example, a = [1, {b = 2}] gives a (from the table), then a[0], a[1] and a[1].b.
void paths(toml::Value v, Path& path, std::vector<Path>& out) {
    if (v.type() == toml::Type::Table) {
        table_paths(v.table(), path, out);
    } else if (v.type() == toml::Type::Array) {
        toml::Array a = v.array();
        for (std::size_t i = 0; i < a.size(); ++i) {
            path.push_back(Step::at(i));
            out.push_back(path);
            paths(a[i], path, out);
            path.pop_back();
        }
    }
}

// A value to write, from fuzz bytes.
Item make_item(std::string_view bytes, int depth = 0) {
    Item item;
    const unsigned b = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    // The first byte picks the kind. Below depth 2 it is taken mod 9, so containers (cases 6 to 8)
    // can appear. From depth 2 on it is taken mod 6, which leaves only scalars and bounds the
    // nesting. An empty slice reads as byte 0, which gives an integer of magnitude 0.
    switch (b % (depth > 1 ? 6 : 9)) {
        // At depth 0, byte 9 gives magnitude 8793 and, because 9 is odd, a negative sign.
        case 0: item.kind = Item::Kind::Integer; item.integer.magnitude = toml::uint128(b * 977u); item.integer.negative = b & 1; break;
        case 1: {
            item.kind = Item::Kind::String;
            // Takes up to four bytes after the kind byte. If they are not well-formed UTF-8, a
            // fixed string of quotes, a newline and a backslash is used instead, and the writer
            // must escape it.
            std::string_view s = bytes.substr(bytes.empty() ? 0 : 1, 4);
            bool ascii = false;
            item.string = valid_utf8(s, &ascii) ? std::string(s) : "x'\"\n\\";
            break;
        }
        // Multiples of a quarter are exact in binary, so the value reads back bit for bit. For
        // example, byte 2 gives -9.5.
        case 2: item.kind = Item::Kind::Float; item.floating = b * 0.25 - 10; break;
        case 3: item.kind = Item::Kind::Boolean; item.boolean = b & 2; break;
        case 4:
            item.kind = Item::Kind::DateTime;
            item.datetime.has_date = true;
            // Only the day, whether a time is present and the UTC offset vary with the byte. The
            // day stays in 1..28, which exists in every month, and the offset is cleared when
            // there is no time.
            item.datetime.has_time = b & 8;
            item.datetime.date = {2000, 1, static_cast<std::uint8_t>(1 + b % 28)};
            item.datetime.time = {1, 2, 3, true, false, 0};
            item.datetime.offset = (b & 16) ? toml::OffsetKind::Utc : toml::OffsetKind::None;
            if (!item.datetime.has_time) item.datetime.offset = toml::OffsetKind::None;
            break;
        // A string that needs several lines and also holds three single quotes in a row.
        case 5: item.kind = Item::Kind::String; item.string = "line\nbreak '''"; break;
        case 6:
        case 7: {
            // Cases 6 and 7 are reached only with modulus 9, so b % 9 equals the case value here:
            // 6 builds an array and 7 builds a table.
            item.kind = b % 9 == 6 ? Item::Kind::Array : Item::Kind::Table;
            // Builds at most two children, one from the suffix at offset 1 and one from offset 2,
            // each one level deeper. There are fewer when the bytes run out. Table members get the
            // keys "k" and "l.m".
            for (std::size_t i = 1; i < 3 && i < bytes.size(); ++i) {
                Item e = make_item(bytes.substr(i), depth + 1);
                if (item.kind == Item::Kind::Array) {
                    item.elements.push_back(std::move(e));
                } else {
                    item.members.push_back(Member{i == 1 ? "k" : "l.m", std::move(e)});
                }
            }
            break;
        }
        default:
            // Gives an array whose single element is a table with the one member "n". That member
            // is built at depth 2, so it is a scalar.
            item.kind = Item::Kind::Array;
            item.elements.push_back(make_item(bytes.substr(1), 2));
            item.elements.back() = Item();
            item.elements.back().kind = Item::Kind::Table;
            item.elements.back().members.push_back(Member{"n", make_item(bytes.substr(1), 2)});
            break;
    }
    return item;
}

// Each path found in the data tree must resolve in the syntax tree to a key, a value and a whole
// entry. Each span must be in order and lie inside the text, and the value must sit within its
// entry.
void check_spans(const Tree& tree, const Path& path) {
    toml::syntax::Span key, value, entry;
    REQUIRE(toml::syntax::locate(tree, path, toml::syntax::Part::Key, &key));
    REQUIRE(toml::syntax::locate(tree, path, toml::syntax::Part::Value, &value));
    REQUIRE(toml::syntax::locate(tree, path, toml::syntax::Part::Entry, &entry));
    for (const auto& s : {key, value, entry}) REQUIRE(s.begin <= s.end && s.end <= tree.text.size());
    REQUIRE(entry.begin <= value.begin && value.end <= entry.end);
}

// One state of the chain: a text and its trees.
struct State {
    std::string text;
    toml::ParseResult parsed;
    Tree tree;
};

// Returns null when the text does not parse, which lets the caller tell an unreadable result from
// a good one. The text is moved into the state first, so the parse and the syntax tree are both
// built from the state's own copy. The syntax tree is built only after the parse has succeeded.
std::unique_ptr<State> load(std::string text) {
    auto s = std::make_unique<State>();
    s->text = std::move(text);
    s->text.reserve(32);
    s->parsed = toml::parse(s->text);
    if (!s->parsed) return nullptr;
    toml::syntax::build_valid(s->text, s->tree);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Everything before the first NUL is the document. With no NUL the edit list is empty, so only
    // the strict rebuild below runs.
    const std::size_t cut = input.find('\0');
    std::string_view edits = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    std::unique_ptr<State> st = load(std::string(input.substr(0, cut)));
    if (!st) return 0;
    {
        Tree again;
        toml::Error error;
        // Builds the syntax tree again with the checking builder. A document that the parser
        // accepted must also be accepted here.
        REQUIRE(toml::syntax::build(st->text, again, &error));
    }

    // Each edit takes four bytes: two choose the path, one chooses the operation, and the fourth
    // starts the value bytes. make_item may read on past that byte, into the next edit's bytes. At
    // most ten edits run, because e stops before 40.
    for (std::size_t e = 0; e + 4 <= edits.size() && e < 40; e += 4) {
        const toml::Document& doc = st->parsed.document();
        std::vector<Path> all;
        Path scratch;
        // Paths are gathered again for each state, because each edit replaces the text. The spans
        // of every path are checked before the edit is made.
        table_paths(doc.root(), scratch, all);
        for (const Path& p : all) check_spans(st->tree, p);
        // Putting the empty path at index 0 means the list is never empty and `pick` can choose
        // the root.
        all.insert(all.begin(), Path());  // the root, as a table to add keys to

        // The two bytes are read low byte first. For example, 0x05 then 0x01 gives 261; with ten
        // paths, 261 % 10 chooses path 1.
        const unsigned pick = static_cast<unsigned char>(edits[e]) | (static_cast<unsigned char>(edits[e + 1]) << 8);
        const unsigned op = static_cast<unsigned char>(edits[e + 2]) % 7;
        const Path path = all[pick % all.size()];
        const Item item = make_item(edits.substr(e + 3));
        const Source src{st->text, doc, st->tree};
        // A plain copy of the data. The expected edit is made on it by hand, alongside the library
        // call.
        Item model = root_item(doc);
        Outcome out;
        // Operation 0 replaces the value at a path that is not the root. It uses the path's last
        // step as an index into an array or as a key in a table.
        if (op == 0 && !path.empty()) {
            // Set the value at the path.
            const Path parent(path.begin(), path.end() - 1);
            Item* slot = at(model, path, path.size());
            *slot = item;
            out = path.back().is_index ? set_element(src, parent, path.back().index, item)
                                       : set(src, parent, path.back().key, item);
        } else if (op == 1 && !path.empty()) {
            // Operation 1 removes the path's last step from its parent in the model. It erases the
            // array element, or the first member with that key, and then asks the library to
            // remove the same path.
            const Path parent(path.begin(), path.end() - 1);
            Item* owner = at(model, parent, parent.size());
            if (path.back().is_index) {
                owner->elements.erase(owner->elements.begin() + static_cast<std::ptrdiff_t>(path.back().index));
            } else {
                for (auto it = owner->members.begin(); it != owner->members.end(); ++it) {
                    if (it->key == path.back().key) {
                        owner->members.erase(it);
                        break;
                    }
                }
            }
            out = remove(src, path);
        } else if (op == 2) {
            // Operation 2 may pick the root. An array gets `item` inserted at an index from 0 up
            // to its size; a table gets a key set, replacing the value if the key is present and
            // appending it if not. A scalar target skips the edit.
            Item* target = at(model, path, path.size());
            if (target->kind == Item::Kind::Array) {
                // For example, with three elements and pick 7, 7 % 4 gives index 3, which appends
                // the item.
                const std::size_t index = pick % (target->elements.size() + 1);
                target->elements.insert(target->elements.begin() + static_cast<std::ptrdiff_t>(index), item);
                out = insert_element(src, path, index, item);
            } else if (target->kind == Item::Kind::Table) {
                const std::string key = (pick & 1) ? "new" : "x.y";
                bool found = false;
                for (auto& m : target->members) {
                    if (m.key == key) {
                        m.value = item;
                        found = true;
                    }
                }
                if (!found) target->members.push_back(Member{key, item});
                out = set(src, path, key, item);
            } else {
                continue;
            }
        } else if (op == 3 && !path.empty()) {
            // With bit 4 of pick set, the comment is removed (an empty optional). Otherwise bit 2
            // chooses between "# fuzz" and a bare "#". Operation 4 below uses the same bit 4 for
            // the comment lines above.
            const std::string comment = (pick & 2) ? "# fuzz" : "#";
            out = set_comment(src, path, (pick & 4) ? std::optional<std::string_view>() : std::optional<std::string_view>(comment));
        } else if (op == 4 && !path.empty()) {
            out = set_comments_above(src, path, (pick & 4) ? std::optional<std::string_view>() : std::optional<std::string_view>("# a\n# b"));
        } else if (op == 5 && !path.empty() && !item.is_container()) {
            toml::Value old{nullptr};
            const Path parent(path.begin(), path.end() - 1);
            Node node;
            // The path came from the data tree, so it must resolve. Paths that resolve to anything
            // other than a scalar value are skipped.
            REQUIRE(st->tree.resolve(path, &node));
            if (node.kind != Node::Value) continue;
            const toml::syntax::Value& v = st->tree.values[node.id];
            if (v.kind == toml::syntax::ValueKind::Array || v.kind == toml::syntax::ValueKind::InlineTable) continue;
            // Find the data value to hand over.
            toml::Value cur{nullptr};
            bool first = true;
            // Follows the path through the data. The first step starts at the root table; later
            // key steps search the current value's table, and index steps use its array.
            for (const Step& s : path) {
                toml::Table t = first ? doc.root() : cur.table();
                if (s.is_index) {
                    cur = cur.array()[s.index];
                } else {
                    REQUIRE(t.find(s.key, &cur));
                }
                first = false;
            }
            toml::syntax::Span span;
            std::string written;
            Outcome why;
            // A refusal is allowed here. A success must splice into a text that parses and reads
            // back as the model with this one value replaced.
            if (!replace_scalar(st->text, cur, item, &span, &written, &why)) continue;
            std::string text = st->text.substr(0, span.begin) + written + st->text.substr(span.end);
            *at(model, path, path.size()) = item;
            std::unique_ptr<State> next = load(std::move(text));
            REQUIRE(next != nullptr);
            REQUIRE(same(model, next->parsed.document().root()));
            st = std::move(next);
            continue;
        } else {
            continue;
        }
        if (!out) {
            // Refusals for a reason (no room for a comment, an index out of
            // range) are fine; a text that would not read back is the
            // editor's fault, unless the document is as deep as a reader
            // allows.
            REQUIRE(out.failure != Failure::Unwritable || out.error.message.find("deep") != std::string::npos ||
                    out.error.message.find("nest") != std::string::npos);
            continue;
        }
        // An edit that changes nothing leaves the state as it was.
        if (!out.changed) continue;
        std::unique_ptr<State> next = load(std::move(out.text));
        REQUIRE(next != nullptr);
        if (op != 3 && op != 4) REQUIRE(same(model, next->parsed.document().root()));
        // Comment edits must leave the data as it was, so the new text is compared with the
        // document before the edit rather than with the model.
        if (op == 3 || op == 4) REQUIRE(same(root_item(doc), next->parsed.document().root()));
        // The old state is freed here. `doc` and `src` referred to it, which is why both are taken
        // afresh at the top of each round.
        st = std::move(next);
    }
    return 0;
}
