"""Random edit sequences on vexil.Document against the same edits on plain
data: after every step the document's data, and the data its text reads
back as, equal the plain data (so the text always parses)."""

import datetime as dt

import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import vexil
from vexil import Document
from vexil._document import _same

SEEDS = [
    "",
    "a = 1  # one\nb = [1, 2]\n\n[t]\nx = 'x'\n\n[t.sub]\ny = 2\n",
    "a.b.c = 1\na.d = { e = [1, { f = 2 }] }\n[s]\nk.l = true\n",
    "[[p]]\nn = 1\n[p.q]\nm = 2\n\n[[p]]\nn = 3\n\n[u.v]\nw = 0\n",
    "arr = [\n  1,  # one\n  [2, 3],\n  { x = 1 },\n]\nt = {}\r\n[x]\r\ny = 1\r\n",
    "\ufeffa = 1\r\nb = [\r\n  1, # c\r\n  2\r\n]\r\n[t]\r\nx = 1",
    "[[a]]\n[[a.b]]\nc = 1\n[[a.b]]\n[[a]]\n[a.d]\ne = 1\n",
    "k = '''\nml\n'''\n\"quoted key\" = 1979-05-27T07:32:00Z\n[s]\n'lit'.x = 1\n# trailing",
]

KEYS = st.sampled_from(["a", "b", "x", "n", "key with space", "ü", "d.e", ""])
SCALARS = st.one_of(
    st.integers(-(2**63), 2**63 - 1),
    st.text(max_size=4),
    st.booleans(),
    st.floats(allow_nan=False),
    st.dates(min_value=dt.date(1, 1, 1)),
    st.times(),
)
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(KEYS, inner, max_size=3),
    max_leaves=6,
)


DICTS = st.dictionaries(KEYS, VALUES, max_size=3)
TABLE_LISTS = st.lists(st.dictionaries(KEYS, SCALARS, max_size=2), min_size=1, max_size=2)
# (wrapper, values it takes, how its value's text looks once written)
FORMS = [
    (vexil.inline, DICTS, lambda t: t.startswith("{")),
    (vexil.inline, TABLE_LISTS, lambda t: t.startswith("[")),
    (vexil.table, DICTS, lambda t: t.startswith("[")),
    (vexil.array_of_tables, TABLE_LISTS, lambda t: t.startswith("[[")),
    (vexil.dotted, st.dictionaries(KEYS, SCALARS, min_size=1, max_size=2), lambda t: True),
    (vexil.literal, st.text(max_size=4), lambda t: t.startswith("'")),
    (lambda v: vexil.literal(vexil.multiline(v)), st.text(max_size=4), lambda t: t.startswith("\'\'\'")),
    (vexil.multiline, st.text(max_size=4), lambda t: t.startswith('"""')),
    (vexil.multiline, st.lists(SCALARS, min_size=1, max_size=3), lambda t: t.startswith("[") and "\n" in t),
]


def _order_key(value):
    """A sort key for any data, the same whatever order a dict's keys are in."""
    if isinstance(value, dict):
        return repr(sorted((k, _order_key(v)) for k, v in value.items()))
    if isinstance(value, list):
        return repr([_order_key(v) for v in value])
    return repr(value)


def _containers(data, path=()):
    """(path, container) for every table and array in the data."""
    yield path, data
    items = data.items() if isinstance(data, dict) else enumerate(data)
    for key, value in items:
        if isinstance(value, (dict, list)):
            yield from _containers(value, path + (key,))


def _at(root, path):
    for step in path:
        root = root[step]
    return root


class EditSequence(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.doc = None
        self.model = None

    @precondition(lambda self: self.doc is None)
    @rule(text=st.sampled_from(SEEDS))
    def start(self, text):
        self.doc = Document(text)
        self.model = vexil.loads(text)

    def _pick(self, data, kind):
        choices = [p for p, c in _containers(self.model) if isinstance(c, kind)]
        return data.draw(st.sampled_from(choices))

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), key=KEYS, value=VALUES)
    def set_key(self, data, key, value):
        path = self._pick(data, dict)
        _at(self.model, path)[key] = value
        _at(self.doc, path)[key] = value

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data())
    def delete_key(self, data):
        choices = [p + (k,) for p, c in _containers(self.model) if isinstance(c, dict) for k in c]
        if not choices:
            return
        path = data.draw(st.sampled_from(choices))
        del _at(self.model, path[:-1])[path[-1]]
        del _at(self.doc, path[:-1])[path[-1]]

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), value=VALUES, where=st.integers(-4, 4), op=st.sampled_from(["append", "insert", "set", "del"]))
    def edit_array(self, data, value, where, op):
        choices = [p for p, c in _containers(self.model) if isinstance(c, list)]
        if not choices:
            return
        path = data.draw(st.sampled_from(choices))
        plain, view = _at(self.model, path), _at(self.doc, path)
        if op == "append":
            plain.append(value)
            view.append(value)
        elif op == "insert":
            plain.insert(where, value)
            view.insert(where, value)
        elif plain and -len(plain) <= where < len(plain):
            if op == "set":
                plain[where] = value
                view[where] = value
            else:
                del plain[where]
                del view[where]

    @precondition(lambda self: self.doc is not None)
    @rule(
        data=st.data(),
        values=st.lists(VALUES, max_size=3),
        bounds=st.tuples(st.none() | st.integers(-4, 4), st.none() | st.integers(-4, 4)),
        step=st.sampled_from([None, 1, 2, -1, -2]),
        delete=st.booleans(),
    )
    def edit_array_slice(self, data, values, bounds, step, delete):
        """Slices as a list takes them, errors included."""
        choices = [p for p, c in _containers(self.model) if isinstance(c, list)]
        if not choices:
            return
        path = data.draw(st.sampled_from(choices))
        plain, view = _at(self.model, path), _at(self.doc, path)
        where = slice(*bounds, step)
        if delete:
            del plain[where]
            del view[where]
            return
        try:
            plain[where] = values
        except ValueError:
            before = str(self.doc)
            with pytest.raises(ValueError):
                view[where] = values
            assert str(self.doc) == before
            return
        view[where] = values

    # --- forms, order, layout and free lines ---------------------------------

    def _refused_or_done(self, edit, errors=(ValueError,)):
        """Runs the edit; one refused must change nothing. True if done."""
        before = str(self.doc)
        try:
            edit()
        except errors:
            assert str(self.doc) == before
            return False
        return True

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), key=KEYS, form=st.sampled_from(FORMS))
    def set_key_in_a_form(self, data, key, form):
        """A value asking for a form is written in it, or refused with
        ValueError (a header inside an inline table, a quote in a literal
        string), and the form is still there when the text is read again."""
        wrap, values, looks = form
        value = data.draw(values)
        path = self._pick(data, dict)
        if not self._refused_or_done(lambda: _at(self.doc, path).__setitem__(key, wrap(value))):
            return
        _at(self.model, path)[key] = value
        written = Document(str(self.doc)).text(path + (key,), "value")
        assert looks(written), written

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), key=KEYS, value=VALUES, how=st.sampled_from(["before", "after", "sorted"]))
    def insert_key_in_place(self, data, key, value, how):
        path = self._pick(data, dict)
        table = _at(self.model, path)
        view = _at(self.doc, path)
        if how == "sorted":
            done = self._refused_or_done(lambda: view.insert_sorted(key, value))
        else:
            if not table:
                return
            other = data.draw(st.sampled_from(sorted(table)))
            done = self._refused_or_done(lambda: view.insert(key, value, **{how: other}))
            if done and key != other:
                keys = list(view)
                assert keys.index(key) == keys.index(other) + (-1 if how == "before" else 1)
        if done:
            table[key] = value

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), reverse=st.booleans(), move=st.booleans())
    def order_a_table(self, data, reverse, move):
        """Moves and sorts keep the data; a sort gives sorted entries."""
        path = self._pick(data, dict)
        view = _at(self.doc, path)
        keys = sorted(_at(self.model, path))
        if move and len(keys) >= 2:
            key, other = data.draw(st.permutations(keys))[:2]
            self._refused_or_done(lambda: view.move(key, before=other))
        elif self._refused_or_done(lambda: view.sort(reverse=reverse)):
            # Scalars are plain entries, which sort among themselves.
            scalars = [k for k in view if not isinstance(view[k], (vexil.Table, vexil.Array))]
            assert scalars == sorted(scalars, reverse=reverse)

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), how=st.sampled_from(["sort", "reverse", "multiline", "one line"]))
    def order_or_lay_out_an_array(self, data, how):
        choices = [p for p, c in _containers(self.model) if isinstance(c, list) and p]
        if not choices:
            return
        path = data.draw(st.sampled_from(choices))
        plain, view = _at(self.model, path), _at(self.doc, path)
        if how == "sort":
            if self._refused_or_done(lambda: view.sort(key=_order_key)):
                plain.sort(key=_order_key)
        elif how == "reverse":
            view.reverse()
            plain.reverse()
        else:
            self._refused_or_done(lambda: setattr(view, "multiline", how == "multiline"), (ValueError, TypeError))

    @precondition(lambda self: self.doc is not None)
    @rule(data=st.data(), lines=st.lists(st.sampled_from(["", "# free", "#"]), max_size=3), before=st.booleans())
    def free_lines(self, data, lines, before):
        path = self._pick(data, dict)
        keys = list(_at(self.model, path))
        where = data.draw(st.sampled_from(keys)) if before and keys else None
        view = _at(self.doc, path)
        if self._refused_or_done(lambda: view.set_free_lines(lines, before=where), (ValueError, TypeError)):
            assert [x for x in view.free_lines(where) if x] == [x for x in lines if x]

    @invariant()
    def text_reads_back_as_the_data(self):
        if self.doc is None:
            return
        assert _same(self.doc.to_dict(), self.model)
        assert _same(vexil.loads(str(self.doc)), self.model)


EditSequence.TestCase.settings = settings(
    max_examples=int(__import__("os").environ.get("VEXIL_EDIT_EXAMPLES", "60")), stateful_step_count=12, deadline=None, suppress_health_check=[HealthCheck.too_slow]
)
TestEditSequence = EditSequence.TestCase
