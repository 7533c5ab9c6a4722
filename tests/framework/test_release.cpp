// Dropping records: chains of any length, linked through any kind of member,
// are released without recursing deeper than MAX_RELEASE_DEPTH levels of
// record destructors (framework/release.h). Every chain here would overflow the
// stack if each record's destructor ran inside the previous one's.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>

#include "framework/release.h"
#include "record_test_support.h"

using namespace qbservice;

namespace {

// The deleter of every record the tests make: counts the records really
// destroyed, so a test sees that a dropped chain left none behind (and that a
// chain still owned lost none).
struct CountedDelete {
    std::atomic<std::size_t>* count;
    void operator()(IData* record) const {
        delete record;
        ++*count;
    }
};

template <class C>
boost::shared_ptr<C> counted(const CountedDelete& deleter) {
    return boost::shared_ptr<C>(new C, deleter);
}

TLinkPtr asLink(const IDataPtr& record) { return boost::static_pointer_cast<TLink>(record); }

// A record that links to next (null at the end of the chain) through one kind
// of member; i is the record's place counted from the chain's end.
typedef std::function<IDataPtr(const IDataPtr& next, const CountedDelete& deleter, std::size_t i)> MakeLink;

IDataPtr linkByPointer(const IDataPtr& next, const CountedDelete& d, std::size_t) {
    TLinkPtr r = counted<TLink>(d);
    r->m_next = asLink(next);
    return r;
}
IDataPtr linkByPointerVector(const IDataPtr& next, const CountedDelete& d, std::size_t) {
    TLinkPtr r = counted<TLink>(d);
    r->m_vNext.push_back(asLink(next));
    return r;
}
IDataPtr linkByPointerMap(const IDataPtr& next, const CountedDelete& d, std::size_t) {
    TLinkPtr r = counted<TLink>(d);
    r->m_mNext["next"] = asLink(next);
    return r;
}
IDataPtr linkByValueRecord(const IDataPtr& next, const CountedDelete& d, std::size_t) {
    TLinkPtr r = counted<TLink>(d);
    r->m_holder.m_link = asLink(next);
    return r;
}
IDataPtr linkByValueRecordVector(const IDataPtr& next, const CountedDelete& d, std::size_t) {
    TLinkPtr r = counted<TLink>(d);
    r->m_vHolders.resize(2);  // the link in the second item: every item is released, not only the first
    r->m_vHolders[1].m_link = asLink(next);
    return r;
}

const MakeLink kTypedLinks[] = {linkByPointer, linkByPointerVector, linkByPointerMap, linkByValueRecord,
                                linkByValueRecordVector};

struct LinkCase {
    const char* name;
    std::size_t length;
    MakeLink make;
};

const std::vector<LinkCase>& linkCases() {
    static const std::vector<LinkCase> cases = {
        {"IDataPtr vector item", 300000,
         [](const IDataPtr& next, const CountedDelete& d, std::size_t) -> IDataPtr {
             TAllKindsPtr r = counted<TAllKinds>(d);
             r->m_vAny.push_back(next);
             return r;
         }},
        {"IDataPtr map value", 300000,
         [](const IDataPtr& next, const CountedDelete& d, std::size_t) -> IDataPtr {
             TAllKindsPtr r = counted<TAllKinds>(d);
             r->m_mAny["next"] = next;
             return r;
         }},
        {"COperateDataReq.m_datas", 1000000,
         [](const IDataPtr& next, const CountedDelete& d, std::size_t) -> IDataPtr {
             COperateDataReqPtr r = counted<COperateDataReq>(d);
             r->m_datas.push_back(next);
             return r;
         }},
        {"record pointer", 1000000, linkByPointer},
        {"record pointer vector item", 1000000, linkByPointerVector},
        {"record pointer map value", 1000000, linkByPointerMap},
        {"record by value holding a pointer", 1000000, linkByValueRecord},
        {"vector of records by value holding pointers", 1000000, linkByValueRecordVector},
        {"every typed kind in turn", 1000000,
         [](const IDataPtr& next, const CountedDelete& d, std::size_t i) {
             return kTypedLinks[i % (sizeof kTypedLinks / sizeof kTypedLinks[0])](next, d, i);
         }},
    };
    return cases;
}

// The chain's head; the last record made is the head, the first its end.
IDataPtr buildChain(const LinkCase& c, std::size_t length, const CountedDelete& deleter) {
    IDataPtr head;
    for (std::size_t i = 0; i < length; ++i) head = c.make(head, deleter, i);
    return head;
}

class Release : public ::testing::Test {
protected:
    void SetUp() override { registerAllModules(); }
};

TEST_F(Release, LongChainsOfEveryLinkKindAreReleasedWhole) {
    for (const LinkCase& c : linkCases()) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> deleted(0);
        IDataPtr head = buildChain(c, c.length, CountedDelete{&deleted});
        ASSERT_EQ(0u, deleted.load());
        head.reset();
        EXPECT_EQ(c.length, deleted.load());
    }
}

// A chain with a second owner in its middle, deep past the release bound: the
// records in front of it go, the second owner keeps the rest whole until it
// lets go too.
TEST_F(Release, AChainSharedByTwoOwnersLivesAsLongAsEither) {
    const std::size_t length = 200000;
    for (const LinkCase& c : linkCases()) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> deleted(0);
        const CountedDelete deleter{&deleted};
        IDataPtr shared = buildChain(c, length / 2, deleter);
        IDataPtr head = shared;
        for (std::size_t i = length / 2; i < length; ++i) head = c.make(head, deleter, i);
        boost::weak_ptr<IData> chainEnd = shared;
        head.reset();
        EXPECT_EQ(length / 2, deleted.load());
        ASSERT_EQ(1, shared.use_count());
        shared.reset();
        EXPECT_EQ(length, deleted.load());
        EXPECT_TRUE(chainEnd.expired());

        // Two records holding the same chain: the first to go releases nothing of it.
        deleted = 0;
        IDataPtr chain = buildChain(c, length / 2, deleter);
        IDataPtr first = c.make(chain, deleter, 0);
        IDataPtr second = c.make(chain, deleter, 0);
        chain.reset();
        first.reset();
        EXPECT_EQ(1u, deleted.load());
        second.reset();
        EXPECT_EQ(length / 2 + 2, deleted.load());
    }
}

// A tree wider than a chain: past the bound, many owners wait in the pending
// list at once.
TEST_F(Release, WideTreesDeeperThanTheBoundAreReleasedWhole) {
    std::atomic<std::size_t> deleted(0);
    const CountedDelete deleter{&deleted};
    const int depth = 18;  // 2^18 - 1 records, every leaf past the bound
    std::vector<TLinkPtr> level(std::size_t(1) << (depth - 1));
    std::size_t made = 0;
    for (TLinkPtr& leaf : level) leaf = counted<TLink>(deleter), ++made;
    while (level.size() > 1) {
        std::vector<TLinkPtr> up(level.size() / 2);
        for (std::size_t i = 0; i < up.size(); ++i) {
            up[i] = counted<TLink>(deleter);
            ++made;
            // Both children through different kinds of member.
            up[i]->m_vNext.push_back(level[2 * i]);
            up[i]->m_mNext["right"] = level[2 * i + 1];
        }
        level.swap(up);
    }
    ASSERT_EQ((std::size_t(1) << depth) - 1, made);
    level.clear();
    EXPECT_EQ(made, deleted.load());
}

void* runBody(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

// Several threads, each with a small stack (256 KiB), release chains of their
// own at once: a release that recursed per record would overflow such a stack
// within a few thousand records, and each thread has its own depth and pending
// list.
TEST_F(Release, ThreadsReleaseTheirChainsIndependentlyOnSmallStacks) {
    constexpr std::size_t length = 100000;
    const std::vector<LinkCase>& cases = linkCases();
    std::vector<std::atomic<std::size_t>> deleted(cases.size());
    std::vector<std::function<void()>> bodies;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LinkCase* c = &cases[i];
        std::atomic<std::size_t>* count = &deleted[i];
        bodies.push_back([c, count] { buildChain(*c, length, CountedDelete{count}).reset(); });
    }
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 256 * 1024));
    std::vector<pthread_t> threads(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        ASSERT_EQ(0, pthread_create(&threads[i], &attributes, runBody, &bodies[i]));
    }
    pthread_attr_destroy(&attributes);
    for (pthread_t& thread : threads) ASSERT_EQ(0, pthread_join(thread, nullptr));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(length, deleted[i].load()) << cases[i].name;
}

}  // namespace
