// Releasing records without deep recursion.
//
// Records own each other through shared pointers (record pointers, IDataPtr,
// vectors and maps of them). Dropping the last owner of a long chain would
// run one destructor inside the next, a handful of stack frames per record,
// until the stack overflows: reading BSON bounds nesting, but scripts and C++
// callers link records by hand as deep as they like.
//
// So every generated record class whose members hold such links has a
// destructor that hands those members to releaseLinks. Up to
// MAX_RELEASE_DEPTH nested releases on a thread, the records are released in
// place, each level counted. Past it, the last owners are moved into a
// thread-local pending list instead (a shared pointer someone else still
// holds is just reset: its record does not die here), and the outermost
// release on the thread drains that list in a loop. The stack then holds at
// most MAX_RELEASE_DEPTH levels of record destructors, whatever the shape.
//
// Members held by value (records, vectors of records) are not passed: each
// such record's own destructor releases its links the same way.
//
// Destructors never throw: when the pending list cannot grow (bad_alloc), the
// record is released in place, deeper on the stack. The depth and the list are
// per thread and trivially destructible, so a record destroyed during thread
// exit or static destruction still finds them.
#pragma once

#include <boost/shared_ptr.hpp>

#include <map>
#include <utility>
#include <vector>

#include "idata/idata.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Nested releases a thread runs in place before it defers to its pending list.
constexpr int MAX_RELEASE_DEPTH = 16;

namespace release_detail {

// Starts one release level on this thread; true when the level is past
// MAX_RELEASE_DEPTH, where last owners go to the pending list.
bool enter() noexcept;
// Ends the level; the outermost level first releases everything pending.
void leave() noexcept;
// Moves the last owner of a record into the pending list; any other owner is
// reset. The owner is null afterwards.
void defer(IDataPtr& owner) noexcept;

inline void releaseLink(IDataPtr& link, bool deferring) noexcept {
    if (deferring) {
        defer(link);
    } else {
        link.reset();
    }
}

template <class C>
void releaseLink(boost::shared_ptr<C>& link, bool deferring) noexcept {
    if (deferring && link.use_count() == 1) {
        IDataPtr owner(std::move(link));
        defer(owner);
    } else {
        link.reset();
    }
}

// Containers keep their (now null) items; the member's own destructor frees them.
template <class Link, class Alloc>
void releaseLink(std::vector<Link, Alloc>& links, bool deferring) noexcept {
    for (Link& link : links) releaseLink(link, deferring);
}

template <class Key, class Link, class Compare, class Alloc>
void releaseLink(std::map<Key, Link, Compare, Alloc>& links, bool deferring) noexcept {
    for (auto& entry : links) releaseLink(entry.second, deferring);
}

// Whether a member links to no record at all: a null pointer, an empty
// container.
template <class C>
bool unlinked(const boost::shared_ptr<C>& link) noexcept {
    return !link;
}
template <class Link, class Alloc>
bool unlinked(const std::vector<Link, Alloc>& links) noexcept {
    return links.empty();
}
template <class Key, class Link, class Compare, class Alloc>
bool unlinked(const std::map<Key, Link, Compare, Alloc>& links) noexcept {
    return links.empty();
}

}  // namespace release_detail

// Releases the records the given members link to (record pointers, IDataPtr,
// vectors and maps of either), leaving every pointer null. Called by the
// destructors of generated records; the recursion it starts is bounded as
// described above. A record whose members link to nothing, most of them,
// opens no release level: it has nothing to release, and nothing is pending
// outside a level (the outermost level drains the list before it ends).
template <class... Links>
void releaseLinks(Links&... links) noexcept {
    if ((release_detail::unlinked(links) && ...)) return;
    const bool deferring = release_detail::enter();
    (release_detail::releaseLink(links, deferring), ...);
    release_detail::leave();
}

}  // namespace qbservice

#pragma GCC visibility pop
