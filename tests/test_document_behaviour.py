"""Views of a Document behave as dict and list do with the same data: the
same calls give the same results, raise the same exception classes and leave
the same data. Documents copy, pickle and dump as their text; a document
shared between threads loses no edit."""

import copy
import pickle
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vexil
from vexil import Document
from vexil._document import Array, Table, _same


def _plain(value):
    if isinstance(value, (Table, Array)):
        return copy.copy(value)
    if isinstance(value, tuple):
        return tuple(_plain(v) for v in value)
    if isinstance(value, list):
        return [_plain(v) for v in value]
    return value


def _call(target, name, args):
    try:
        if name == "swap":
            i, j = args
            target[i], target[j] = target[j], target[i]
            return ("ok", None)
        if name == "setitem":
            target[args[0]] = args[1]
            return ("ok", None)
        if name == "delitem":
            del target[args[0]]
            return ("ok", None)
        if name == "getitem":
            return ("ok", _plain(target[args[0]]))
        if name == "iadd":
            target += args[0]
            return ("ok", None)
        return ("ok", _plain(getattr(target, name)(*args)))
    except Exception as exc:  # noqa: BLE001 - the class is what is compared
        return ("raised", type(exc))


SCALARS = st.one_of(st.integers(-5, 5), st.sampled_from(["a", "b", "", "é"]))
ELEMENTS = {
    "scalars": SCALARS,
    "arrays": st.lists(SCALARS, max_size=3),
    "tables": st.fixed_dictionaries({"n": SCALARS}, optional={"m": SCALARS}),
}
INDEXES = st.integers(-4, 4)
SLICES = st.builds(slice, st.none() | INDEXES, st.none() | INDEXES, st.sampled_from([None, 1, 2, -1]))


def _list_calls(element):
    return st.one_of(
        st.tuples(st.just("append"), st.tuples(element)),
        st.tuples(st.just("insert"), st.tuples(INDEXES, element)),
        st.tuples(st.just("pop"), st.tuples(INDEXES) | st.just(())),
        st.tuples(st.just("remove"), st.tuples(element)),
        st.tuples(st.just("reverse"), st.just(())),
        st.tuples(st.just("clear"), st.just(())),
        st.tuples(st.just("extend"), st.tuples(st.lists(element, max_size=2))),
        st.tuples(st.just("iadd"), st.tuples(st.lists(element, max_size=2))),
        st.tuples(st.just("setitem"), st.tuples(INDEXES | SLICES, element)),
        st.tuples(st.just("setitem"), st.tuples(SLICES, st.lists(element, max_size=3))),
        st.tuples(st.just("delitem"), st.tuples(INDEXES | SLICES)),
        st.tuples(st.just("getitem"), st.tuples(INDEXES | SLICES)),
        st.tuples(st.just("swap"), st.tuples(INDEXES, INDEXES)),
        st.tuples(st.just("index"), st.tuples(element)),
        st.tuples(st.just("count"), st.tuples(element)),
        st.tuples(st.just("__contains__"), st.tuples(element)),
        st.tuples(st.just("__len__"), st.just(())),
    )


@pytest.mark.parametrize("kind", sorted(ELEMENTS))
@settings(max_examples=20, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_array_calls_behave_as_on_a_list(kind, data):
    element = ELEMENTS[kind]
    start = data.draw(st.lists(element, min_size=0 if kind != "tables" else 1, max_size=4))
    doc = Document()
    doc["a"] = start
    model = copy.deepcopy(start)
    for name, args in data.draw(st.lists(_list_calls(element), max_size=8)):
        view = doc["a"]
        got = _call(view, name, copy.deepcopy(args))
        want = _call(model, name, copy.deepcopy(args))
        assert got[0] == want[0] and _same(got[1], want[1]) or got == want, (name, args, got, want)
        assert _same(doc["a"].to_list(), model), (name, args)
        assert _same(vexil.loads(str(doc))["a"], model)


KEYS = st.sampled_from(["a", "b", "c d", "é"])
VALUES = st.one_of(SCALARS, st.lists(SCALARS, max_size=2), st.fixed_dictionaries({"x": SCALARS}))


def _dict_calls():
    return st.one_of(
        st.tuples(st.just("setitem"), st.tuples(KEYS, VALUES)),
        st.tuples(st.just("delitem"), st.tuples(KEYS)),
        st.tuples(st.just("getitem"), st.tuples(KEYS)),
        st.tuples(st.just("pop"), st.tuples(KEYS) | st.tuples(KEYS, VALUES)),
        st.tuples(st.just("popitem"), st.just(())),
        st.tuples(st.just("setdefault"), st.tuples(KEYS, VALUES)),
        st.tuples(st.just("get"), st.tuples(KEYS)),
        st.tuples(st.just("update"), st.tuples(st.dictionaries(KEYS, VALUES, max_size=2))),
        st.tuples(st.just("clear"), st.just(())),
        st.tuples(st.just("keys"), st.just(())),
        st.tuples(st.just("__contains__"), st.tuples(KEYS)),
        st.tuples(st.just("__len__"), st.just(())),
        st.tuples(st.just("copy"), st.just(())),
    )


@settings(max_examples=30, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(start=st.dictionaries(KEYS, VALUES, max_size=3), calls=st.lists(_dict_calls(), max_size=8),
       header=st.booleans())
def test_table_calls_behave_as_on_a_dict(start, calls, header):
    doc = Document("[t]\n" if header else "t = {}\n")
    doc["t"].update(start)
    model = copy.deepcopy(start)
    for name, args in calls:
        got = _call(doc["t"], name, copy.deepcopy(args))
        if name == "popitem" and got[0] == "ok":
            # Keys are in the order of the text, where a table with a header
            # of its own comes after the plain entries: the item popped is
            # the text's last, which the dict gives up under that key.
            want = ("ok", (got[1][0], model.pop(got[1][0])))
        else:
            want = _call(model, name, copy.deepcopy(args))
        if name == "keys":
            got, want = (got[0], sorted(got[1])), (want[0], sorted(want[1]))
        assert got[0] == want[0] and _same(got[1], want[1]) or got == want, (name, args, got, want)
        assert _same(doc["t"].to_dict(), model)
        assert _same(vexil.loads(str(doc))["t"], model)


def test_pop_returns_plain_data_and_a_table_moves():
    doc = Document("a = [[1], [2]]\n[[p]]\nn = 1\n[[p]]\nn = 2\n\n[x] # the x\nk = 1\n")
    assert doc["a"].pop(0) == [1] and type(doc["a"].to_list()[0]) is list
    assert doc["p"].pop(0) == {"n": 1}
    doc["y"] = doc.pop("x")
    assert doc.to_dict() == {"a": [[2]], "p": [{"n": 2}], "y": {"k": 1}}
    assert doc.popitem() == ("y", {"k": 1})


@pytest.mark.parametrize("text", ["[[a]]\nn = 1\n[[a]]\nn = 2\n[[a]]\nn = 3\n", "a = [[1], [2], [3]]\n"])
def test_reverse_and_swaps_keep_every_element(text):
    doc = Document(text)
    data = vexil.loads(text)["a"]
    doc["a"].reverse()
    assert doc["a"] == data[::-1]
    a = doc["a"]
    a[0], a[2] = a[2], a[0]
    assert doc["a"] == data
    assert vexil.loads(str(doc))["a"] == data


def test_copies_and_pickles_are_independent_documents():
    text = "# c\na = 1  # one\n[t]\nx = [1, 2]\n"
    doc = Document(text)
    for other in (copy.copy(doc), copy.deepcopy(doc), pickle.loads(pickle.dumps(doc))):
        assert type(other) is Document and str(other) == text
        other["a"] = 2
        assert str(doc) == text
    assert copy.copy(doc["t"]) == {"x": [1, 2]} and type(copy.copy(doc["t"])) is dict
    assert copy.deepcopy(doc["t"]["x"]) == [1, 2] and type(copy.deepcopy(doc["t"]["x"])) is list
    assert pickle.loads(pickle.dumps(doc["t"])) == {"x": [1, 2]}
    assert doc["t"].copy() == {"x": [1, 2]}


def test_dumps_of_a_document_is_its_text(tmp_path):
    text = "# keep\na = [1, 2]  # two\n[t]\nx = 'y'\n"
    doc = Document(text)
    assert vexil.dumps(doc) == text
    assert vexil.dumps(doc["t"]) == 'x = "y"\n'
    vexil.dump(doc, tmp_path / "out.toml")
    assert (tmp_path / "out.toml").read_text() == text


def test_threads_lose_no_edit():
    doc = Document("[shared]\n")
    for n in range(8):
        doc[f"t{n}"] = {}
    doc["log"] = []
    barrier = threading.Barrier(8)

    def work(n):
        barrier.wait()
        own = doc[f"t{n}"]
        for i in range(40):
            own[f"k{i}"] = i
            doc["shared"][f"k{i % 10}"] = n
            doc["log"].append(n)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    data = vexil.loads(str(doc))
    assert all(data[f"t{n}"] == {f"k{i}": i for i in range(40)} for n in range(8))
    assert sorted(data["shared"]) == sorted(f"k{i}" for i in range(10))
    assert sorted(data["log"]) == sorted(n for n in range(8) for _ in range(40))
    assert data == doc.to_dict()
