// The stack guard on the platforms where it knows the thread's stack
// (Linux, Windows): a recursion with kilobyte frames is stopped by it long
// before the stack's end.
#include "check.hpp"
#include "toml/compiler.hpp"
#include "toml/stack.hpp"

#if defined(__linux__) || defined(_WIN32)

namespace {

// The depth at which the guard said stop; -1 past any real stack's depth.
VEXIL_NOINLINE int descend(const toml::StackGuard& guard, int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (guard.exhausted()) return depth;
    if (depth > 1000000) return -1;
    int reached = descend(guard, depth + 1);
    return reached + (frame[0] & 0);  // the frame stays live across the call
}

}  // namespace

TEST("the stack guard trips before the thread's stack ends") {
    toml::StackGuard guard = toml::StackGuard::current();
    CHECK(!guard.exhausted());
    int depth = descend(guard, 0);
    CHECK(depth > 16);
}

#endif
