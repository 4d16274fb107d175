// Large inputs: each must parse correctly, and in time roughly proportional
// to its size (a quadratic step would make these take minutes, not
// milliseconds; nothing here measures time).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "toml_helpers.hpp"

TEST("scale: 100,000 keys in one table") {
    std::string doc;
    doc.reserve(2000000);
    // The text is reserved up front, since 100,000 appended lines would otherwise reallocate
    // repeatedly.
    for (int i = 0; i < 100000; ++i) doc += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    th::Parsed p(doc);
    CHECK_PARSES(p);
    if (!p.ok()) return;
    toml::Table root = p.root();
    CHECK_EQ(root.size(), std::size_t(100000));
    // Entries keep document order, so index 99999 is the last key written.
    CHECK(root[99999].key.text == "key99999");
    toml::Value v(nullptr);
    CHECK(root.find("key54321", &v) && v.integer().magnitude == 54321);
    // The duplicate check stays exact at this size.
    CHECK_EQ(th::error_of(doc + "key77777 = 0\n"), std::string("duplicate key: `key77777`"));
}

// Every dotted key under [t] adds to the same sub-table t.sub. The inline table ends with a comma
// before its closing brace and still yields 100,000 keys.
TEST("scale: 100,000 dotted keys under one table, and 100,000 keys in one inline table") {
    std::string doc = "[t]\n";
    for (int i = 0; i < 100000; ++i) doc += "sub.k" + std::to_string(i) + " = true\n";
    th::Parsed p(doc);
    CHECK_PARSES(p);
    toml::Value sub(nullptr);
    CHECK(th::lookup(p.root(), "t.sub", &sub) && sub.table().size() == 100000);
    std::string inl = "t = {";
    for (int i = 0; i < 100000; ++i) inl += "k" + std::to_string(i) + " = 1,";
    inl += "}";
    th::Parsed q(inl);
    CHECK_PARSES(q);
    toml::Value t(nullptr);
    CHECK(q.root().find("t", &t) && t.table().size() == 100000);
}

TEST("scale: a 10 MB string, plain and with escapes") {
    std::string body(10 << 20, 'x');
    // The body is 10 MiB of 'x' with a space every 4099 bytes from offset 1000. It appears as a
    // basic string, a literal string, a multi-line literal string and a comment.
    for (std::size_t i = 1000; i < body.size(); i += 4099) body[i] = ' ';
    th::Parsed plain("s = \"" + body + "\"\nl = '" + body + "'\nm = '''" + body + "'''\n# " + body + "\n");
    CHECK_PARSES(plain);
    toml::Value s(nullptr);
    CHECK(plain.root().find("s", &s) && s.string() == body);
    CHECK(plain.root().find("m", &s) && s.string().size() == body.size());
    std::string escaped;
    escaped.reserve(12 << 20);
    // Each of the 2^20 repeats is 10 source bytes and 9 decoded bytes, so the decoded string is 9
    // << 20 bytes.
    for (int i = 0; i < (1 << 20); ++i) escaped += "abcdefgh\\n";
    th::Parsed e("s = \"" + escaped + "\"\nt = \"\"\"" + escaped + "\"\"\"");
    CHECK_PARSES(e);
    CHECK(e.root().find("s", &s) && s.string().size() == std::size_t(9) << 20);
    CHECK(s.string().substr(0, 18) == "abcdefgh\nabcdefgh\n");
    // A 10 MB non-ASCII string is validated and kept as a view.
    std::string wide;
    wide.reserve(10 << 20);
    while (wide.size() < (10u << 20)) wide += "\xE5\x90\x8D\xF0\x9F\x98\x80 ";
    th::Parsed w("s = \"" + wide + "\"");
    CHECK_PARSES(w);
    CHECK(w.root().find("s", &s) && s.string() == wide && !s.string_is_ascii());
}

TEST("scale: an array of a million integers") {
    std::string doc = "a = [";
    // A million numbers, each followed by ", ", come to about 7.9 MB, within the reserve; the last
    // comma stays before the ']'.
    doc.reserve(9000000);
    for (int i = 0; i < 1000000; ++i) {
        doc += std::to_string(i);
        doc += ", ";
    }
    doc += "]";
    th::Parsed p(doc);
    CHECK_PARSES(p);
    toml::Value a(nullptr);
    CHECK(p.root().find("a", &a) && a.array().size() == 1000000);
    CHECK(a.array()[999999].integer().magnitude == 999999);
}

// The limit is 127 levels. '[' is at 0 and component k (counting from 0) starts at 1 + 2k, so the
// reported offset 255 is component 127, the 128th. A dotted key of the same depth fails as well.
TEST("scale: a 10,000-component header path fails at the depth limit") {
    std::string path = "a";
    for (int i = 1; i < 10000; ++i) path += ".a";
    th::Parsed p("[" + path + "]\nx = 1\n");
    CHECK(!p.ok());
    CHECK_EQ(p.error().message, std::string("nesting too deep: more than 127 levels of arrays and tables"));
    CHECK_EQ(p.error().offset, std::size_t(1 + 2 * 127));
    th::Parsed q(path + " = 1\n");
    CHECK(!q.ok());
}

TEST("scale: 10,000 [[x]] headers, and 10,000 nested sub-array elements") {
    std::string doc;
    // Each [[x]] starts a new element holding its own [[x.y]] array and [x.z] table. The lookup
    // "x.9999.n" reaches the last element by index.
    for (int i = 0; i < 10000; ++i) doc += "[[x]]\nn = " + std::to_string(i) + "\n[[x.y]]\n[x.z]\n";
    th::Parsed p(doc);
    CHECK_PARSES(p);
    toml::Value x(nullptr);
    CHECK(p.root().find("x", &x) && x.array().size() == 10000);
    toml::Value n(nullptr);
    CHECK(th::lookup(p.root(), "x.9999.n", &n) && n.integer().magnitude == 9999);
    std::string many = "[a]\n";
    // Here all 10,000 headers add elements to one array nested under [a].
    for (int i = 0; i < 10000; ++i) many += "[[a.b]]\n";
    th::Parsed q(many);
    CHECK_PARSES(q);
}

TEST("scale: deep inline nesting up to the limit, and many documents at the limit") {
    std::string inl = "a = ";
    // Exactly 127 nested inline tables is at the limit and must parse. Repeating the parse 200
    // times stops at the first failure, so a fault is reported once.
    for (int i = 0; i < 127; ++i) inl += "{b = ";
    inl += "1";
    for (int i = 0; i < 127; ++i) inl += "}";
    for (int i = 0; i < 200; ++i) {
        th::Parsed p(inl);
        if (!p.ok()) {
            CHECK_PARSES(p);
            break;
        }
    }
    // A million unclosed brackets stop at the limit without exhausting the stack.
    std::string open = "a = " + std::string(1000000, '[');
    CHECK_EQ(th::error_of(open), std::string("nesting too deep: more than 127 levels of arrays and tables"));
    std::string braces;
    // 200,000 unclosed "{a=" openings hit the same limit as the brackets.
    for (int i = 0; i < 200000; ++i) braces += "{a=";
    CHECK_EQ(th::error_of("x = " + braces), std::string("nesting too deep: more than 127 levels of arrays and tables"));
}

TEST("arena blocks: a thread keeps what it gave back, within its limit, and hands it out again") {
    using toml::detail::BlockPool;
    // Whatever earlier tests left kept is taken first, so the checks below
    // start from an empty pool.
    std::size_t got = 0;
    std::vector<std::pair<void*, std::size_t>> drained;
    while (true) {
        // take reports the block's size through got. Kept blocks come back whole, so a size of
        // exactly 1 for a request of 1 means the block is new. The drained blocks are released
        // with std::free.
        void* block = BlockPool::take(1, &got);
        drained.emplace_back(block, got);
        if (got == 1) break;  // a new block: nothing was kept
    }
    for (auto& [block, size] : drained) std::free(block);

    void* a = BlockPool::take(1 << 20, &got);
    CHECK_EQ(got, std::size_t(1) << 20);
    BlockPool::give(a, got);
    // A kept block is handed out whole even when the request is smaller.
    void* b = BlockPool::take(4096, &got);  // the kept block, whole
    CHECK(b == a);
    CHECK_EQ(got, std::size_t(1) << 20);
    BlockPool::give(b, got);
    void* c = BlockPool::take(2 << 20, &got);  // larger than anything kept: new
    CHECK(c != a);
    CHECK_EQ(got, std::size_t(2) << 20);
    BlockPool::give(c, got);
    CHECK(BlockPool::take(1, &got) == c);  // the largest first
    BlockPool::give(c, got);
    // A block above the limit is not kept.
    void* huge = BlockPool::take(BlockPool::kKeptBytes + 1, &got);
    BlockPool::give(huge, got);
    // After the oversized block was given back, c is still handed out first and then a, so only
    // those two were kept. Freeing them leaves the pool empty again.
    CHECK(BlockPool::take(1, &got) == c);
    std::free(c);
    CHECK(BlockPool::take(1, &got) == a);
    std::free(a);
}

// Three parses of one document on one thread must read the same tree, and later parses take the
// blocks earlier ones gave back.
TEST("repeated parses on one thread read the same trees, with the arena's blocks reused") {
    std::string doc;
    for (int i = 0; i < 2000; ++i)
        doc += "[[a.b]]\nx = " + std::to_string(i) + "\n[[a.b.c]]\ny = 'v" + std::to_string(i) + "'\n";
    for (int round = 0; round < 3; ++round) {
        th::Parsed p(doc);
        CHECK_PARSES(p);
        if (!p.ok()) return;
        toml::Value b(nullptr);
        CHECK(th::lookup(p.root(), "a.b", &b) && b.array().size() == 2000);
        toml::Value y(nullptr);
        CHECK(b.array()[1999].table().find("c", &y) && y.array().size() == 1);
        CHECK(y.array()[0].table().find("y", &y) && y.string() == "v1999");
    }
}

TEST("an array of tables read once gives its elements' memory back and nothing else") {
    // Elements with sub-tables, nested arrays of tables and decoded strings;
    // other tables are made between them, and the array goes on after them.
    std::string long_text;
    for (int k = 0; k < 3000; ++k) long_text += "o\\t";
    std::string doc;
    for (int i = 0; i < 3000; ++i) {
        std::string n = std::to_string(i);
        doc += "[[p]]\nname = \"n\\t" + n + "\"\nfiles = [{f = 'a" + n + "'}, {f = 'b'}]\n[p.dep]\nv = " + n +
               "\n[[p.sub]]\nx = " + n + "\n";
        // Other tables, with a decoded string spanning whole pages.
        if (i % 500 == 249) doc += "[other" + n + "]\ns = \"" + long_text + n + "\"\n[[q]]\nb = " + n + "\n";
    }
    doc += "[[p]]\nlast = 1\n[tail]\nt = \"end\\t\"\n";
    th::Parsed parsed(doc);
    CHECK_PARSES(parsed);
    if (!parsed.ok()) return;
    toml::Value p(nullptr);
    CHECK(parsed.root().find("p", &p));
    toml::Array array = p.array();
    CHECK_EQ(array.size(), std::size_t(3001));
    // The walk of a read-once build: each element read whole, then given
    // back in steps of 256.
    for (std::size_t done = 0; done < 3000;) {
        // Elements are read in batches of up to 256; the last batch, 2816..2999, holds 184.
        std::size_t next = std::min<std::size_t>(done + 256, 3000);
        for (std::size_t i = done; i < next; ++i) {
            toml::Table element = array[i].table();
            toml::Value v(nullptr);
            CHECK(element.find("name", &v) && v.string() == "n\t" + std::to_string(i));
            CHECK(element.find("dep", &v) && v.table().find("v", &v) && v.integer().magnitude == i);
            CHECK(element.find("sub", &v) && v.array()[0].table().find("x", &v) && v.integer().magnitude == i);
        }
        // Elements done..next-1 are given back only after being read, and no released element is
        // read again.
        array.release(done, next);
        done = next;
    }
    // What lies between and after the elements is intact.
    toml::Value v(nullptr);
    std::string decoded;
    for (int k = 0; k < 3000; ++k) decoded += "o\t";
    // i runs 249, 749, ..., 2749: six "other" tables and six [[q]] elements, the last with b =
    // 2749.
    for (int i = 249; i < 3000; i += 500)
        CHECK(th::lookup(parsed.root(), "other" + std::to_string(i) + ".s", &v) && v.string() == decoded + std::to_string(i));
    CHECK(th::lookup(parsed.root(), "tail.t", &v) && v.string() == "end\t");
    CHECK(parsed.root().find("q", &v) && v.array().size() == 6);
    CHECK(v.array()[5].table().find("b", &v) && v.integer().magnitude == 2749);
    // Element 3000, added after the loop, was never released.
    CHECK(array[3000].table().find("last", &v) && v.integer().magnitude == 1);
}
