// libFuzzer target for the editor: the syntax tree of a fuzzed document,
// then a chain of fuzzed edits made by the library's editing operations.
//
// Input: a document, then (after the first NUL byte, if any) edit bytes.
// For a document that parses:
//   - its syntax tree agrees with the data tree (every key, every value's
//     start, every array's size), and every path has key, value and entry
//     spans inside the text, in order;
//   - each edit (set a key, set / insert / remove an element, remove a key,
//     set a comment or the comment lines above, the quick scalar edit, a key
//     inserted before / after another or in sorted place, a key moved, a
//     table sorted, an array reordered or laid out on one or several lines,
//     free-standing lines set; new values asking for forms, arrays growing
//     within a width) either fails with a reason other than an unreadable
//     result, or gives a text that parses and reads back as the same edit
//     made on a plain copy of the data (so nothing else changed). The next
//     edit works on that text. The text of each table and array is taken
//     too (it must not fail on a path that exists).
#include <algorithm>
#include <cstddef>
#include <optional>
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

Item root_item(const toml::Document& doc) {
    Item item;
    item.kind = Item::Kind::Table;
    for (auto entry : doc.root()) item.members.push_back(Member{std::string(entry.key.text), item_of(entry.value)});
    return item;
}

// The model's item at a path; nullptr if it leads nowhere.
Item* at(Item& root, const Path& path, std::size_t count) {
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

void paths(toml::Value v, Path& path, std::vector<Path>& out);

void table_paths(toml::Table t, Path& path, std::vector<Path>& out) {
    for (auto entry : t) {
        path.push_back(Step::of(entry.key.text));
        out.push_back(path);
        paths(entry.value, path, out);
        path.pop_back();
    }
}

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
    switch (b % (depth > 1 ? 6 : 9)) {
        case 0: item.kind = Item::Kind::Integer; item.integer.magnitude = toml::uint128(b * 977u); item.integer.negative = b & 1; break;
        case 1: {
            item.kind = Item::Kind::String;
            std::string_view s = bytes.substr(bytes.empty() ? 0 : 1, 4);
            bool ascii = false;
            item.string = valid_utf8(s, &ascii) ? std::string(s) : "x'\"\n\\";
            break;
        }
        case 2: item.kind = Item::Kind::Float; item.floating = b * 0.25 - 10; break;
        case 3: item.kind = Item::Kind::Boolean; item.boolean = b & 2; break;
        case 4:
            item.kind = Item::Kind::DateTime;
            item.datetime.has_date = true;
            item.datetime.has_time = b & 8;
            item.datetime.date = {2000, 1, static_cast<std::uint8_t>(1 + b % 28)};
            item.datetime.time = {1, 2, 3, true, false, 0};
            item.datetime.offset = (b & 16) ? toml::OffsetKind::Utc : toml::OffsetKind::None;
            if (!item.datetime.has_time) item.datetime.offset = toml::OffsetKind::None;
            break;
        case 5: item.kind = Item::Kind::String; item.string = "line\nbreak '''"; break;
        case 6:
        case 7: {
            item.kind = b % 9 == 6 ? Item::Kind::Array : Item::Kind::Table;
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
            item.kind = Item::Kind::Array;
            item.elements.push_back(make_item(bytes.substr(1), 2));
            item.elements.back() = Item();
            item.elements.back().kind = Item::Kind::Table;
            item.elements.back().members.push_back(Member{"n", make_item(bytes.substr(1), 2)});
            break;
    }
    // A byte with its high bit set asks for forms (any bits but the
    // verbatim one: unfit ones are refused for a reason).
    if (bytes.size() > 1 && (static_cast<unsigned char>(bytes[1]) & 0x80)) {
        item.form = static_cast<std::uint8_t>(static_cast<unsigned char>(bytes[1]) & 0x3F);
    } else if (bytes.size() > 2 && (static_cast<unsigned char>(bytes[2]) & 0xC0) == 0xC0) {
        // Or for its own text, written by the library (when the forms
        // inside it can be written on one line).
        std::string text;
        write_inline(text, item);
        LoneValue lone;
        toml::Error error;
        if (parse_value(text, &lone, &error) && same(item, lone.value())) {
            item.text = std::move(text);
            item.form = Form::Verbatim;
        }
    }
    return item;
}

// The model's table with `key` set to `item` (a new key goes last).
void set_member(Item& table, const std::string& key, const Item& item) {
    for (Member& m : table.members) {
        if (m.key == key) {
            m.value = item;
            return;
        }
    }
    table.members.push_back(Member{key, item});
}

// The keys of the model's table, in order.
std::vector<std::string> keys_of(const Item& table) {
    std::vector<std::string> out;
    for (const Member& m : table.members) out.push_back(m.key);
    return out;
}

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
    const std::size_t cut = input.find('\0');
    std::string_view edits = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    std::unique_ptr<State> st = load(std::string(input.substr(0, cut)));
    if (!st) return 0;
    {
        Tree again;
        toml::Error error;
        REQUIRE(toml::syntax::build(st->text, again, &error));
    }

    for (std::size_t e = 0; e + 4 <= edits.size() && e < 40; e += 4) {
        const toml::Document& doc = st->parsed.document();
        std::vector<Path> all;
        Path scratch;
        table_paths(doc.root(), scratch, all);
        for (const Path& p : all) check_spans(st->tree, p);
        all.insert(all.begin(), Path());  // the root, as a table to add keys to

        const unsigned pick = static_cast<unsigned char>(edits[e]) | (static_cast<unsigned char>(edits[e + 1]) << 8);
        const unsigned op = static_cast<unsigned char>(edits[e + 2]) % 13;
        const std::size_t width = (pick & 0x100) ? 10 + pick % 50 : 0;
        const Path path = all[pick % all.size()];
        const Item item = make_item(edits.substr(e + 3));
        const Source src{st->text, doc, st->tree, width};
        for (const Path& p : all) {
            std::string piece;
            Outcome why;
            REQUIRE(table_text(src, p, &piece, &why));
        }
        Item model = root_item(doc);
        Outcome out;
        if (op == 0 && !path.empty()) {
            // Set the value at the path.
            const Path parent(path.begin(), path.end() - 1);
            Item* slot = at(model, path, path.size());
            *slot = item;
            out = path.back().is_index ? set_element(src, parent, path.back().index, item)
                                       : set(src, parent, path.back().key, item);
        } else if (op == 1 && !path.empty()) {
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
            Item* target = at(model, path, path.size());
            if (target->kind == Item::Kind::Array) {
                const std::size_t index = pick % (target->elements.size() + 1);
                target->elements.insert(target->elements.begin() + static_cast<std::ptrdiff_t>(index), item);
                out = insert_element(src, path, index, item);
            } else if (target->kind == Item::Kind::Table) {
                const std::string key = (pick & 1) ? "new" : "x.y";
                set_member(*target, key, item);
                out = set(src, path, key, item);
            } else {
                continue;
            }
        } else if (op == 3 && !path.empty()) {
            const std::string comment = (pick & 2) ? "# fuzz" : "#";
            out = set_comment(src, path, (pick & 4) ? std::optional<std::string_view>() : std::optional<std::string_view>(comment));
        } else if (op == 4 && !path.empty()) {
            out = set_comments_above(src, path, (pick & 4) ? std::optional<std::string_view>() : std::optional<std::string_view>("# a\n# b"));
        } else if (op == 5 && !path.empty() && !item.is_container()) {
            toml::Value old{nullptr};
            const Path parent(path.begin(), path.end() - 1);
            Node node;
            REQUIRE(st->tree.resolve(path, &node));
            if (node.kind != Node::Value) continue;
            const toml::syntax::Value& v = st->tree.values[node.id];
            if (v.kind == toml::syntax::ValueKind::Array || v.kind == toml::syntax::ValueKind::InlineTable) continue;
            // Find the data value to hand over.
            toml::Value cur{nullptr};
            bool first = true;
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
            if (!replace_scalar(st->text, cur, item, &span, &written, &why)) continue;
            std::string text = st->text.substr(0, span.begin) + written + st->text.substr(span.end);
            *at(model, path, path.size()) = item;
            std::unique_ptr<State> next = load(std::move(text));
            REQUIRE(next != nullptr);
            REQUIRE(same(model, next->parsed.document().root()));
            st = std::move(next);
            continue;
        } else if (op >= 6 && op <= 8) {
            // A key put before / after another, moved, or the table sorted.
            Item* target = at(model, path, path.size());
            if (target->kind != Item::Kind::Table || target->members.empty()) continue;
            const std::vector<std::string> keys = keys_of(*target);
            const std::string& other = keys[(pick >> 3) % keys.size()];
            Place place{(pick & 2) ? Place::Before : Place::After, other};
            if (op == 6) {
                const std::string key = (pick & 1) ? "new" : keys[(pick >> 5) % keys.size()];
                if (pick & 4) place = Place{Place::Sorted, {}};
                set_member(*target, key, item);
                out = set(src, path, key, item, place);
            } else if (op == 7) {
                out = move(src, path, keys[(pick >> 5) % keys.size()], place);
            } else {
                std::vector<std::string> order = keys;
                if (pick & 1) {
                    std::sort(order.begin(), order.end());
                } else {
                    std::reverse(order.begin(), order.end());
                }
                out = sort(src, path, order);
            }
        } else if (op == 9 || op == 10) {
            // An array reordered, or laid out anew.
            Item* target = at(model, path, path.size());
            if (path.empty() || target->kind != Item::Kind::Array) continue;
            if (op == 9) {
                std::vector<std::size_t> order(target->elements.size());
                for (std::size_t i = 0; i < order.size(); ++i) order[i] = (pick & 1) ? order.size() - 1 - i : (i + 1) % order.size();
                std::vector<Item> moved;
                for (std::size_t i : order) moved.push_back(target->elements[i]);
                target->elements = std::move(moved);
                out = reorder(src, path, order);
            } else {
                out = set_multiline(src, path, pick & 1);
            }
        } else if (op == 11) {
            // Free-standing lines before a key, or at the end of the table.
            Item* target = at(model, path, path.size());
            if (target->kind != Item::Kind::Table) continue;
            std::optional<std::string_view> before;
            const std::vector<std::string> keys = keys_of(*target);
            if ((pick & 1) && !keys.empty()) before = keys[(pick >> 3) % keys.size()];
            toml::syntax::Span gap;
            Outcome why;
            if (free_lines_span(src, path, before, &gap, &why)) REQUIRE(gap.begin <= gap.end && gap.end <= st->text.size());
            static const std::vector<std::vector<std::string_view>> kLines = {{}, {""}, {"# free"}, {"", "# a", "#", ""}};
            out = set_free_lines(src, path, before, kLines[(pick >> 1) % kLines.size()]);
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
        if (!out.changed) continue;
        std::unique_ptr<State> next = load(std::move(out.text));
        REQUIRE(next != nullptr);
        // Comments, moves, sorts, layout and free lines leave the data as it was.
        const bool same_data = op == 3 || op == 4 || op == 7 || op == 8 || op == 10 || op == 11;
        REQUIRE(same(same_data ? root_item(doc) : model, next->parsed.document().root()));
        st = std::move(next);
    }
    return 0;
}
