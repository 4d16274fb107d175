"""Timing shared by the benchmark scripts.

Every contender is calibrated to a batch of about `budget` seconds, then all
of them run round by round, interleaved (the order alternating each round),
so that a noisy neighbour slows them alike. The best batch gives the time per
call; the per-round times allow paired ratios, which cancel most of the drift
of a busy machine.
"""

from __future__ import annotations

import sys
import time

# The clock every batch is timed with; a benchmark may set it to
# time.thread_time (CPU time of the thread), which a busy machine disturbs
# less than the wall clock.
clock = time.perf_counter


def calibrate(function, argument, budget):
    """Number of calls that takes about `budget` seconds."""
    loops = 1
    while True:
        start = clock()
        for _ in range(loops):
            function(argument)
        elapsed = clock() - start
        if elapsed >= budget / 4 or loops >= 1 << 20:
            return max(1, int(loops * budget / max(elapsed, 1e-9)))
        loops *= 4


def interleaved(contenders, rounds, budget):
    """Times (label, function, argument) contenders against each other.

    Returns ({label: best seconds per call}, {label: [seconds per call in each
    round]}). A contender that raises on its argument is reported on stderr
    and left out.
    """
    plan = []
    for label, function, argument in contenders:
        try:
            function(argument)
        except Exception as error:  # a peer that cannot handle this document
            print(f"  {label}: {type(error).__name__}: {error}", file=sys.stderr)
            continue
        plan.append((label, function, argument, calibrate(function, argument, budget), []))
    for round_number in range(rounds):
        for label, function, argument, loops, per_round in plan if round_number % 2 == 0 else plan[::-1]:
            start = clock()
            for _ in range(loops):
                function(argument)
            per_round.append((clock() - start) / loops)
    return {entry[0]: min(entry[4]) for entry in plan}, {entry[0]: entry[4] for entry in plan}


def _isolated_worker(conn, factory, factory_args, budget):
    """One contender in a process of its own: builds its function, reports
    its batch size (or its error), then times one batch per request."""
    try:
        function, argument = factory(*factory_args)
        function(argument)
        loops = calibrate(function, argument, budget)
    except Exception as error:  # a peer that cannot handle this document
        conn.send(f"{type(error).__name__}: {error}")
        return
    conn.send(loops)
    while conn.recv():
        start = clock()
        for _ in range(loops):
            function(argument)
        conn.send((clock() - start) / loops)


def isolated(contenders, rounds, budget):
    """Like interleaved(), but each contender runs in a fresh process of its
    own, started with the "spawn" method, and only its own calls ever run
    there. Rounds still alternate between the processes, one batch at a
    time, so a noisy neighbour slows them alike.

    For contenders whose speed depends on the state of the C heap (large
    blocks allocated and freed on every call): in one shared process that
    state is left by whichever contender ran before, so a contender's time
    would depend on its neighbours; here each meets only its own, as in a
    program that uses one library.

    `contenders` are (label, factory, factory_args): factory(*factory_args)
    returns (function, argument), called in the worker, so both must be
    picklable (module-level functions and plain data).
    """
    import multiprocessing

    context = multiprocessing.get_context("spawn")
    plan = []
    try:
        for label, factory, factory_args in contenders:
            parent, child = context.Pipe()
            process = context.Process(target=_isolated_worker, args=(child, factory, factory_args, budget), daemon=True)
            process.start()
            child.close()
            answer = parent.recv()
            if isinstance(answer, str):
                print(f"  {label}: {answer}", file=sys.stderr)
                process.join()
                continue
            plan.append((label, parent, process, []))
        for round_number in range(rounds):
            for label, conn, _, per_round in plan if round_number % 2 == 0 else plan[::-1]:
                conn.send(True)
                per_round.append(conn.recv())
    finally:
        for _, conn, process, _ in plan:
            try:
                conn.send(False)
            except OSError:  # the worker is gone already
                pass
            process.join()
    return {entry[0]: min(entry[3]) for entry in plan}, {entry[0]: entry[3] for entry in plan}
