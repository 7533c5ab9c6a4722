// The release depth and the pending list of framework/release.h.
#include "framework/release.h"

namespace qbservice {

namespace {

// Both trivially destructible: a record destroyed after the thread's
// thread_local objects (at thread exit, or a static record at program exit)
// still finds them. The list exists only while an outermost release drains it.
// Initial-exec (a word each): every record's destruction reads them, and the
// default model would make each read a call.
thread_local int t_depth __attribute__((tls_model("initial-exec"))) = 0;
thread_local std::vector<IDataPtr>* t_pending __attribute__((tls_model("initial-exec"))) = nullptr;

// Releases the pending owners one at a time, from the outermost level: each
// release may defer more owners, which the same loop then takes.
void drain() noexcept {
    std::vector<IDataPtr>* pending = t_pending;
    if (pending == nullptr) return;
    while (!pending->empty()) {
        IDataPtr owner(std::move(pending->back()));
        pending->pop_back();
        owner.reset();
    }
    t_pending = nullptr;
    delete pending;
}

}  // namespace

namespace release_detail {

bool enter() noexcept { return ++t_depth > MAX_RELEASE_DEPTH; }

void leave() noexcept {
    if (t_depth == 1) drain();
    --t_depth;
}

void defer(IDataPtr& owner) noexcept {
    // Only the last owner's release runs destructors; resetting any other
    // owner costs one decrement.
    if (owner.use_count() == 1) {
        try {
            if (t_pending == nullptr) t_pending = new std::vector<IDataPtr>;
            // A move that cannot throw: when the list fails to grow, owner is untouched.
            t_pending->push_back(std::move(owner));
            return;
        } catch (...) {
            // No memory for the list: release in place, deeper on the stack.
        }
    }
    owner.reset();
}

}  // namespace release_detail

}  // namespace qbservice
