// Containers: the position lists of arrays, the item rules of vectors and the
// key and value rules of maps, the vector and map kinds, and the container
// converters by the names hosts know them.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "idata/idata.h"
#include "framework/attributes.h"
#include "framework/readers.h"
#include "framework/records.h"

#pragma GCC visibility push(default)

namespace qbservice {

// ---------------------------------------------------------------------------
// Container position lists. The items of an array are placed by their names
// read as unsigned decimal numbers ("007" is 7, later duplicates win, other
// names skipped); positions nobody names are gaps, read as EOO elements.
// Positions are bounded by the array's own size: a highest position of
// 2 * items + 16 or more is rejected with LimitError, so a small document can
// never allocate a large container.
class PositionList {
public:
    PositionList(const bson::BSONElement& array, const char* what);
    // The same for an array whose reader has claimed it already under check
    // (null for trusted bytes) and leaves its level itself: every item is
    // checked here, before any is read.
    PositionList(const bson::BSONElement& array, const char* what, const DocumentCheck* claimed);
    ~PositionList() {
        if (m_check) m_check->leave();
    }
    PositionList(const PositionList&) = delete;
    PositionList& operator=(const PositionList&) = delete;
    std::size_t size() const { return m_size; }
    // Every position in order, its item (an EOO element for a gap) to apply.
    // Under a check of the bytes, each item goes to apply through readOffered
    // (see DocumentCheck).
    template <class F>
    void forEach(F apply) const {
        if (m_offer) {
            forEachOffered(apply);
            return;
        }
        if (m_sequential && m_size <= INLINE_ITEMS) {
            // The names of a sequential array are one digit or two, "0" to
            // "15": each item's name size follows from its place.
            for (std::size_t i = 0; i < m_size; ++i) apply(i, inlineItem(i));
        } else {
            // A long sequential array: its items as the walk found them.
            // Otherwise every position's item or gap.
            for (std::size_t i = 0; i < m_size; ++i) apply(i, m_slots[i]);
        }
    }

private:
    void place(const bson::BSONElement& array, const char* what, std::size_t items, long long highest);
    bson::BSONElement inlineItem(std::size_t i) const {
        return bson::BSONElement(m_inline[i], i < 10 ? 2 : 3, bson::BSONElement::FieldNameSizeTag());
    }
    template <class F>
    void forEachOffered(F apply) const {
        auto one = [this, &apply](std::size_t i, const bson::BSONElement& item) {
            readOffered(m_check, embeddedDocumentOf(item),
                        [&]() __attribute__((always_inline)) { apply(i, item); });
        };
        if (m_size <= INLINE_ITEMS) {
            for (std::size_t i = 0; i < m_size; ++i) one(i, inlineItem(i));
        } else {
            for (std::size_t i = 0; i < m_size; ++i) one(i, m_slots[i]);
        }
    }

    // The first items of a sequential array, as the walk found them, so
    // short arrays are walked once (longer ones keep all of their items in
    // m_slots).
    static constexpr std::size_t INLINE_ITEMS = 16;
    const char* m_inline[INLINE_ITEMS];
    bson::BSONObj m_items;
    bool m_sequential = true;
    // Under a check: the array was claimed (its level is left with the
    // list) and, for a sequential array, its items are offered one by one.
    bool m_offer = false;
    DocumentCheck* m_check = nullptr;
    std::size_t m_size = 0;
    std::vector<bson::BSONElement> m_slots;
};

// The names writers give array items: "0", "1", ..., matched against a count
// of the items seen. From the hundredth item on, the name expected is kept as
// its decimal digits, counted up per item.
class ItemNames {
public:
    // Whether name is the decimal digits of the position index().
    __attribute__((always_inline)) bool match(const char* name, std::size_t length) const {
        if (m_index < 10) return length == 1 && name[0] == static_cast<char>('0' + m_index);
        if (m_index < 100) {
            return length == 2 && name[0] == static_cast<char>('0' + m_index / 10) &&
                   name[1] == static_cast<char>('0' + m_index % 10);
        }
        if (length != m_length) return false;
        const char* digits = m_digits + sizeof m_digits - length;
        if (length > 8) return std::memcmp(name, digits, length) == 0;
        // Three to eight digits: the first and the last four (or two)
        // bytes, which may overlap.
        if (length >= 4) {
            return same<std::uint32_t>(name, digits) && same<std::uint32_t>(name + length - 4, digits + length - 4);
        }
        return same<std::uint16_t>(name, digits) && same<std::uint16_t>(name + 1, digits + 1);
    }
    __attribute__((always_inline)) void advance() {
        ++m_index;
        if (m_index < 100) return;
        char& last = m_digits[sizeof m_digits - 1];
        if (m_index != 100 && last != '9') {
            ++last;
        } else {
            advanceDigits();
        }
    }
    std::size_t index() const { return m_index; }

private:
    template <class Word>
    __attribute__((always_inline)) static bool same(const char* a, const char* b) {
        Word x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return x == y;
    }
    void advanceDigits() {
        if (m_index == 100) {
            // Set only when the hundredth item is reached, so a short array
            // pays nothing for it.
            std::memset(m_digits, '0', sizeof m_digits - 3);
            std::memcpy(m_digits + sizeof m_digits - 3, "100", 3);
            m_length = 3;
            return;
        }
        char* digit = m_digits + sizeof m_digits - 1;
        while (*digit == '9') *digit-- = '0';
        if (digit < m_digits + sizeof m_digits - m_length) {
            *digit = '1';
            ++m_length;
        } else {
            ++*digit;
        }
    }

    std::size_t m_index = 0;
    // Right-aligned; positions left of the count's digits hold '0'.
    char m_digits[24];
    std::size_t m_length = 0;
};

// Under a check of the bytes, claims the array document at doc for its
// reader (one level deeper) and returns the check; null for trusted bytes
// or a document another reader walks.
inline DocumentCheck* claimArray(const char* doc) {
    DocumentCheck* check = currentDocumentCheck();
    if (__builtin_expect(check != nullptr, 0) && check->claim(doc)) {
        check->enter();
        return check;
    }
    return nullptr;
}

// The items of one array for the vector and map readers, walked from the
// array's bytes while their names are the writers' "0", "1", ... in order:
// one walk places every item without a position list. Under a check of the
// bytes the walk checks each item, and each item goes to its reader through
// readOffered (see DocumentCheck). An item named otherwise ends the walk
// (outOfOrder()); the reader then places the items with a PositionList.
class SequentialItems {
public:
    __attribute__((always_inline)) explicit SequentialItems(const bson::BSONElement& array)
        : SequentialItems(array.value()) {}
    // The same for the array document at doc.
    __attribute__((always_inline)) explicit SequentialItems(const char* doc)
        : m_check(claimArray(doc)), m_walker(doc, m_check) {}
    ~SequentialItems() {
        if (m_check) m_check->leave();
    }
    SequentialItems(const SequentialItems&) = delete;
    SequentialItems& operator=(const SequentialItems&) = delete;

    // The next item when it is named by the next position (index()); false
    // at the end of the array or at an item named otherwise.
    __attribute__((always_inline)) bool next(bson::BSONElement& item) {
        std::size_t length;
        if (!m_walker.next(item, length)) return false;
        if (__builtin_expect(m_names.match(item.fieldName(), length), 1)) return true;
        m_outOfOrder = true;
        return false;
    }
    // The item next() gave, applied at its position; the walk moves on.
    template <class F>
    __attribute__((always_inline)) void apply(const bson::BSONElement& item, F& f) {
        readOffered(m_check, m_walker.nested(),
                    [&]() __attribute__((always_inline)) { f(m_names.index(), item); });
        m_names.advance();
    }
    bool outOfOrder() const { return m_outOfOrder; }
    // The items walked in order so far.
    std::size_t count() const { return m_names.index(); }
    // The check that claimed the array, or null.
    const DocumentCheck* check() const { return m_check; }

private:
    DocumentCheck* const m_check;
    ElementWalker m_walker;
    ItemNames m_names;
    bool m_outOfOrder = false;
};

// The items of an array document when there are at most SHORT_ITEMS of them
// and they are named "0", "1", ... in order (complete()), found in one walk
// and kept on the stack; otherwise the array is left to a PositionList (the
// walk stops at the first item it cannot keep, so nothing is read from it).
// Under a check of the bytes the array is claimed (its level is left with
// this object), the walk checks each item, and forEach hands each item to
// its reader through readOffered; a PositionList that takes over is given
// check().
class ShortSequence {
public:
    static constexpr std::size_t SHORT_ITEMS = 16;
    __attribute__((always_inline)) explicit ShortSequence(const char* doc) : m_check(claimArray(doc)) {
        ElementWalker walker(doc, m_check);
        bson::BSONElement item;
        std::size_t length;
        while (walker.next(item, length)) {
            const char* name = item.fieldName();
            const bool inOrder = m_size < 10 ? length == 1 && name[0] == static_cast<char>('0' + m_size)
                                             : length == 2 && name[0] == '1' &&
                                                   name[1] == static_cast<char>('0' + m_size - 10);
            if (!inOrder || m_size == SHORT_ITEMS) {
                m_complete = false;
                return;
            }
            m_items[m_size++] = item.rawdata();
        }
    }
    ~ShortSequence() {
        if (m_check) m_check->leave();
    }
    ShortSequence(const ShortSequence&) = delete;
    ShortSequence& operator=(const ShortSequence&) = delete;
    bool complete() const { return m_complete; }
    std::size_t size() const { return m_size; }
    // The check that claimed the array, or null.
    const DocumentCheck* check() const { return m_check; }
    // Every item in order (complete() only).
    template <class F>
    __attribute__((always_inline)) void forEach(F apply) const {
        for (std::size_t i = 0; i < m_size; ++i) {
            const bson::BSONElement item = itemAt(i);
            readOffered(m_check, m_check ? embeddedDocumentOf(item) : nullptr,
                        [&]() __attribute__((always_inline)) { apply(i, item); });
        }
    }

private:
    // The item at position i: its name is one digit below 10, two from 10 on.
    bson::BSONElement itemAt(std::size_t i) const {
        return bson::BSONElement(m_items[i], i < 10 ? 2 : 3, bson::BSONElement::FieldNameSizeTag());
    }

    DocumentCheck* const m_check;
    const char* m_items[SHORT_ITEMS];
    std::size_t m_size = 0;
    bool m_complete = true;
};

// ---------------------------------------------------------------------------
// Container items: how one item of a vector (or one map value) is read from a
// list element (a gap is an EOO element), written as the next array item,
// compared and rendered.

struct StringItem {
    typedef std::string value_type;
    static void read(const bson::BSONElement& e, std::string& t) {  // other types leave the item
        if (e.type() == bson::String) readText(e, t);
    }
    static std::string value(const bson::BSONElement& e) {  // as a map value: other types give ""
        return e.type() == bson::String ? elementText(e) : std::string();
    }
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
    static void render(std::ostream& o, const std::string& v) { renderString(o, v); }
};

// Scalar items are always set: every type converts, a gap gives zero. An
// item of the type the writers give it (Native: its little-endian bytes are
// the value) is read in line; the others convert out of line.
template <class T, void (*Read)(const bson::BSONElement&, T&), int Native = -1>
struct ScalarItem {
    typedef T value_type;
    __attribute__((always_inline)) static T value(const bson::BSONElement& e) {
        if constexpr (Native >= 0) {
            if (__builtin_expect(static_cast<int>(e.type()) == Native, 1)) {
                return mongo::ConstDataView(e.value()).readLE<T>();
            }
        }
        T v = T();
        Read(e, v);
        return v;
    }
    static void read(const bson::BSONElement& e, T& t) { t = value(e); }
};
struct IntItem : ScalarItem<int, readInt, mongo::NumberInt> {
    static bool equal(int a, int b) { return a == b; }
    static void render(std::ostream& o, int v) { o << v; }
};
struct DoubleItem : ScalarItem<double, readDouble, mongo::NumberDouble> {
    static bool equal(double a, double b) { return doublesEqual(a, b); }
    static void render(std::ostream& o, double v) { renderDouble(o, v); }
};
struct BoolItem : ScalarItem<bool, readBool> {
    static bool equal(bool a, bool b) { return a == b; }
    static void render(std::ostream& o, bool v) { o << (v ? "true" : "false"); }
};

// Records of any registered type, through TypeManager::parse.
struct IDataPtrItem {
    typedef IDataPtr value_type;
    static void read(const bson::BSONElement& e, IDataPtr& t) { t = parseRecordItem(e); }
    static IDataPtr value(const bson::BSONElement& e) { return parseRecordItem(e); }
    // An item of the array being written into b's buffer: the Object head,
    // then the record's document (the empty one for a null pointer).
    static void put(ArrayWriter& a, bson::BSONObjBuilder& b, const IDataPtr& v, bool compact) {
        a.putHead(mongo::Object);
        putRecordPtrDocument(b, v.get(), compact);
    }
    static bool equal(const IDataPtr& a, const IDataPtr& b) { return a == b; }
    static void render(std::ostream& o, const IDataPtr& v) { renderRecord(o, v.get()); }
};

template <class C>
struct RecordPtrItem {
    typedef boost::shared_ptr<C> value_type;
    // Vector item: an Object gives a new record, anything else leaves the item.
    static void read(const bson::BSONElement& e, value_type& t) { readRecordPtr(e, t); }
    // Map value: an Object gives a new record, anything else a null pointer.
    static value_type value(const bson::BSONElement& e) {
        value_type v;
        if (e.type() == bson::Object) createRecordFromObject(e, v);
        return v;
    }
    static void put(ArrayWriter& a, bson::BSONObjBuilder& b, const value_type& v, bool compact) {
        a.putHead(mongo::Object);
        putRecordPtrDocument(b, v.get(), compact);
    }
    static bool equal(const value_type& a, const value_type& b) { return a == b; }
    static void render(std::ostream& o, const value_type& v) { renderRecord(o, v.get()); }
};

template <class C>
struct RecordItem {
    typedef C value_type;
    static void read(const bson::BSONElement& e, C& t) { readRecordField(e, t); }
    static void put(ArrayWriter& a, bson::BSONObjBuilder& b, const C& v, bool compact) {
        a.putHead(mongo::Object);
        putRecordDocument(b, v, compact);
    }
    static bool equal(const C& a, const C& b) { return sameRecordValue(a, b); }
    static void render(std::ostream& o, const C& v) { renderRecordValue(o, v); }
};

// One item of an array written into b's buffer: a text or a number by the
// writer itself, anything else (records, lists) by its item kind's put.
template <class Item, class V>
__attribute__((always_inline)) inline void putItem(ArrayWriter& a, bson::BSONObjBuilder& b, const V& v, bool compact) {
    if constexpr (ArrayWriter::writes<V>) {
        a.put(v);
    } else {
        Item::put(a, b, v, compact);
    }
}

// What vectors and maps write alike: the Array element under a name, through
// the driver's subarrayStart (the fields' own writers and the converters), or
// under a constant head (the Array type byte, the name and its terminator,
// one literal of the generated writers, copied in place as the scalars'
// heads are); then the array document by the kind's writeArray<Named>.
// The writers under a name are one element written each (ElementWrite,
// idata/elements.h), named after the kind's converters (Kind::kWriters: the
// member-name writer, then the compact one).
template <class Kind, class Value>
struct ArrayElementWriters {
    template <bool Named>
    TESSERA_NOINLINE static void append(bson::BSONObjBuilder& b, bson::StringData n, const Value& v) {
        ElementWrite write(b.bb(), Kind::kWriters[Named ? 0 : 1]);
        b.subarrayStart(n);
        Kind::template writeArray<Named>(b, v);
        write.done();
    }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, const Value& v) { append<true>(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, const Value& v) { append<false>(b, n, v); }
    template <std::size_t N>
    static void putNamed(ElementWriter& w, const char (&head)[N], const Value& v) {
        w.putHead(head);
        w.through(Kind::template writeArray<true>, v);
    }
    template <std::size_t N>
    static void putCompact(ElementWriter& w, const char (&head)[N], const Value& v) {
        w.putHead(head);
        w.through(Kind::template writeArray<false>, v);
    }
};

// Vectors: resized to the position count, new items default-constructed in
// place (a record item is not copied from a default one), each
// position applied to its item by the item rule.
template <class Item>
struct VectorKind : ArrayElementWriters<VectorKind<Item>, std::vector<typename Item::value_type>> {
    typedef std::vector<typename Item::value_type> value_type;
    static constexpr const char* kWriters[2] = {"appendVectorNamed", "appendVectorCompact"};
    TESSERA_NOINLINE static void read(const bson::BSONElement& e, value_type& t) {
        if (e.type() != bson::Array) return;
        // A short array of texts or numbers named "0", "1", ... as writers
        // name it is walked once, its items kept on the stack, then applied.
        // (Records and pointers are read through the position list: each
        // item costs far more than the list, and an array of more items
        // than the stack keeps would be walked twice.)
        if constexpr (std::is_same<Item, StringItem>::value ||
                      std::is_arithmetic<typename Item::value_type>::value) {
            ShortSequence items(e.value());
            if (items.complete()) {
                const std::size_t kept = fit(t, items.size());
                items.forEach([&t, kept](std::size_t i, const bson::BSONElement& item) { readItem(item, t, i, kept); });
                return;
            }
            if (__builtin_expect(items.check() != nullptr, 0)) {
                // Claimed under the check already: every item is checked by
                // the list before any is read.
                PositionList list(e, "vector", items.check());
                readList(list, t);
                return;
            }
        }
        PositionList list(e, "vector");
        readList(list, t);
    }
    static void readList(const PositionList& list, value_type& t) {
        const std::size_t kept = fit(t, list.size());
        list.forEach([&t, kept](std::size_t i, const bson::BSONElement& item) { readItem(item, t, i, kept); });
    }
    // The vector made ready for n items, read in position order: later items
    // erased, new ones default-constructed in place; the items kept are
    // read into. A text vector's new items are instead made from their
    // elements as they are read (one string built, not an empty one filled).
    // Returns the number of items kept.
    static std::size_t fit(value_type& t, std::size_t n) {
        if (n < t.size()) {
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(n), t.end());
        } else if (n > t.size()) {
            if constexpr (std::is_same<Item, StringItem>::value) {
                const std::size_t kept = t.size();
                t.reserve(n);
                return kept;
            } else {
                t.resize(n);
            }
        }
        return t.size();
    }
    __attribute__((always_inline)) static void readItem(const bson::BSONElement& item, value_type& t, std::size_t i,
                                                        std::size_t kept) {
        if constexpr (std::is_same<Item, StringItem>::value) {
            if (i >= kept) {  // i == t.size(): items come in position order
                if (item.type() == bson::String) {
                    t.emplace_back(item.valuestr(), textLength(item));
                } else {
                    t.emplace_back();  // a gap or another type: the default item
                }
                return;
            }
        }
        if constexpr (std::is_same<typename Item::value_type, bool>::value) {
            t[i] = Item::value(item);  // vector<bool> has no bool& items
        } else {
            Item::read(item, t[i]);
        }
    }
    // The array document after its element head: the driver's bytes, items
    // named from precomputed heads; a record item's document is written
    // through b, whose buffer holds the array.
    template <bool Named>
    TESSERA_NOINLINE static void writeArray(bson::BSONObjBuilder& b, const value_type& v) {
        if constexpr (std::is_same<Item, StringItem>::value) {
            putTextArray(b, v);
        } else {
            ArrayWriter array(b);
            for (const auto& item : v) putItem<Item>(array, b, item, !Named);
            array.done();
        }
    }
    TESSERA_NOINLINE static bool equal(const value_type& a, const value_type& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!Item::equal(a[i], b[i])) return false;
        }
        return true;
    }
    static void render(std::ostream& o, const value_type& v) {
        o << '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o << ", ";
            Item::render(o, v[i]);
        }
        o << ']';
    }
};

// Vector of strings as a map value (an Array is read into a new vector).
struct VectorStringItem {
    typedef std::vector<std::string> value_type;
    static value_type value(const bson::BSONElement& e) {
        value_type v;
        VectorKind<StringItem>::read(e, v);
        return v;
    }
    static void append(bson::BSONArrayBuilder& a, const value_type& v) { putTextArray(a.subarrayStart(), v); }
    static void put(ArrayWriter& a, bson::BSONObjBuilder& b, const value_type& v, bool) {
        a.putHead(mongo::Array);
        putTextArray(b, v);
    }
    static bool equal(const value_type& a, const value_type& b) { return VectorKind<StringItem>::equal(a, b); }
    static void render(std::ostream& o, const value_type& v) { VectorKind<StringItem>::render(o, v); }
};

// Map keys. String keys: a String sets the key holder, anything else keeps the
// previous key (initially empty). Int and enumeration keys: the int rules, a
// gap or any other type gives 0.
struct StringKey {
    typedef std::string value_type;
    // True when the element set the key holder.
    static bool read(const bson::BSONElement& e, std::string& holder) {
        if (e.type() != bson::String) return false;
        readText(e, holder);
        return true;
    }
    static void render(std::ostream& o, const std::string& k) { renderString(o, k); }
};
template <class K>
struct IntKey {
    typedef K value_type;
    static bool read(const bson::BSONElement& e, K& holder) {
        int v = 0;
        readInt(e, v);
        holder = static_cast<K>(v);
        return true;
    }
    static void render(std::ostream& o, K k) { o << static_cast<int>(k); }
};

// Maps: alternating key and value items. The map is not cleared; within one
// array the first pair for a key wins; a key the document names takes the
// document's value; entries the document does not name stay.
template <class Key, class Value>
struct MapKind : ArrayElementWriters<MapKind<Key, Value>, std::map<typename Key::value_type, typename Value::value_type>> {
    typedef std::map<typename Key::value_type, typename Value::value_type> value_type;
    typedef typename Key::value_type key_type;
    typedef typename Value::value_type mapped_type;
    typedef typename value_type::iterator Entry;
    static constexpr const char* kWriters[2] = {"appendMapNamed", "appendMapCompact"};

    // The key and value items of an array, in position order: each pair whose
    // key is not decided yet goes to set(key, value), the key to be moved.
    //
    // A key item of another type keeps the holder, whose pair was then
    // already decided (fresh is false): skipping the lookup keeps a long key
    // repeated through many gaps at linear cost. Once its pair is decided the
    // holder is never read again, so its key moves into the map.
    //
    // A key item that names the entry the set expects next (see
    // Merge::takesNext) is not read into the holder: the pair sets that entry.
    template <class Set>
    struct Pairs {
        // Made from what makes its set. (As an aggregate, Pairs<Merge> was
        // zeroed whole, the merge log's inline storage included, before its
        // set was made: a rep stos of 37 words per map read.)
        template <class... Args>
        explicit Pairs(Args&&... args) : set(static_cast<Args&&>(args)...) {}
        Set set;
        key_type key = key_type();
        bool fresh = true;
        bool next = false;  // the pair's key is the entry the set expects next
        __attribute__((always_inline)) void operator()(std::size_t i, const bson::BSONElement& item) {
            if (i % 2 == 0) {
                if (set.takesNext(item)) {
                    fresh = true;
                    next = true;
                } else if (Key::read(item, key)) {
                    fresh = true;
                    next = false;
                }
                return;
            }
            mapped_type value = Value::value(item);
            if (!fresh) return;
            fresh = false;
            if (next) {
                set.setNext(value);
            } else {
                set(key, value);
            }
        }
    };

    // The pairs read into an empty map: the first pair for a key wins, and
    // increasing keys go in at the end without a search.
    struct Insert {
        value_type& t;
        // emplace_hint finds the place once (try_emplace with a hint finds
        // it, then finds it again to insert); a repeated key's node is made
        // and dropped, which only a malformed document pays.
        void operator()(key_type& key, mapped_type& value) {
            t.emplace_hint(t.end(), std::move(key), std::move(value));
        }
        static bool takesNext(const bson::BSONElement&) { return false; }
        void setNext(mapped_type&) {}
    };

    // The pairs read into a map that held entries: a key the document names
    // takes the document's first value. Writers put the keys in increasing
    // order: while each key is greater than the last one set, none can
    // repeat, and it is set at its place without a search; from the first
    // key out of order on, the keys taken are remembered in a set.
    //
    // Every entry set is logged with what it held before, so that the map
    // can be put back as it was (undo) when the array turns out to need its
    // items placed by position. The first entries are logged in place, so a
    // short document allocates nothing for them.
    class Merge {
    public:
        explicit Merge(value_type& t) : m_t(t), m_last(t.end()) {}
        ~Merge() { clearLog(); }
        Merge(const Merge&) = delete;
        Merge& operator=(const Merge&) = delete;
        void operator()(key_type& key, mapped_type& value) {
            if (!m_seeing && (m_last == m_t.end() || m_t.key_comp()(m_last->first, key))) {
                const std::size_t before = m_t.size();
                // try_emplace moves neither the key nor the value of a key
                // the map holds.
                m_last = m_t.try_emplace(m_last == m_t.end() ? m_t.begin() : std::next(m_last), std::move(key),
                                         std::move(value));
                set(m_last, m_t.size() != before, value);
                return;
            }
            std::set<key_type>& seen = spill().seen;
            if (!m_seeing) {
                m_seeing = true;
                for (std::size_t n = 0; n < m_logged; ++n) seen.insert(entry(n).entry->first);
            }
            if (!seen.insert(key).second) return;
            auto placed = m_t.try_emplace(std::move(key), std::move(value));
            set(placed.first, placed.second, value);
        }
        // Whether the key item is a text naming the entry after the latest
        // one set in order (the map's first entry before any): a document
        // naming the keys the map holds, in order, sets each entry without
        // reading its key into a string. The keys are then still increasing,
        // so the entry is set as the in-order path would set it.
        __attribute__((always_inline)) bool takesNext(const bson::BSONElement& item) {
            if constexpr (!std::is_same<key_type, std::string>::value) {
                return false;
            } else {
                if (m_seeing || item.type() != bson::String) return false;
                const Entry next = m_last == m_t.end() ? m_t.begin() : std::next(m_last);
                if (next == m_t.end() || !isText(next->first, item)) return false;
                m_next = next;
                return true;
            }
        }
        // The pair of a key takesNext accepted.
        void setNext(mapped_type& value) {
            m_last = m_next;
            set(m_last, false, value);
        }
        // Puts every entry set back as it was: removed when it was new, its
        // old value otherwise.
        void undo() {
            for (std::size_t n = 0; n < m_logged; ++n) {
                Logged& logged = entry(n);
                if (logged.inserted) {
                    m_t.erase(logged.entry);
                } else {
                    logged.entry->second = std::move(logged.old);
                }
            }
            clearLog();
            if (m_spill) m_spill->seen.clear();
            m_seeing = false;
            m_last = m_t.end();
        }

    private:
        struct Logged {
            Entry entry;
            bool inserted;
            mapped_type old;
        };
        static constexpr std::size_t INLINE_LOGGED = 8;
        // What a long or disordered document needs, made at its first use:
        // the log past its inline entries, and the keys taken from the first
        // key out of order on. A short document in order makes none, and the
        // reader's end tests one pointer for both.
        struct Spill {
            std::vector<Logged> more;
            std::set<key_type> seen;
        };
        struct DropSpill {
            TESSERA_NOINLINE void operator()(Spill* spill) const { delete spill; }
        };
        Spill& spill() {
            if (!m_spill) m_spill.reset(new Spill());
            return *m_spill;
        }
        // Whether the text of the String element item is key. The text is
        // the stored bytes up to the first zero, so it is key when key's
        // bytes, none of them zero, begin the stored bytes and the text ends
        // there (at the terminator or at a zero byte): the bytes are compared
        // once, without measuring the text first.
        __attribute__((always_inline)) static bool isText(const std::string& key, const bson::BSONElement& item) {
            const char* const value = item.value();
            const int size = mongo::ConstDataView(value).readLE<int>();  // the terminator included
            const std::size_t n = key.size();
            if (size < 1 || static_cast<std::size_t>(size) - 1 < n) return false;
            const char* const text = value + 4;
            if (static_cast<std::size_t>(size) - 1 > n && text[n] != 0) return false;
            return sameNonZeroBytes(key.data(), text, n);
        }
        // The entry at e has been set: it is new (inserted) or still holds
        // its old value, which value replaces.
        void set(Entry e, bool inserted, mapped_type& value) {
            Logged* logged;
            if (m_logged < INLINE_LOGGED) {
                logged = new (m_inline + m_logged * sizeof(Logged)) Logged{e, inserted, mapped_type()};
            } else {
                std::vector<Logged>& more = spill().more;
                more.push_back(Logged{e, inserted, mapped_type()});
                logged = &more.back();
            }
            ++m_logged;
            if (!inserted) {
                logged->old = std::move(e->second);
                e->second = std::move(value);
            }
        }
        Logged& entry(std::size_t n) {
            return n < INLINE_LOGGED ? *reinterpret_cast<Logged*>(m_inline + n * sizeof(Logged))
                                     : m_spill->more[n - INLINE_LOGGED];
        }
        void clearLog() {
            if (!std::is_trivially_destructible<mapped_type>::value) {
                for (std::size_t n = 0; n < m_logged && n < INLINE_LOGGED; ++n) entry(n).~Logged();
            }
            if (m_logged > INLINE_LOGGED) m_spill->more.clear();
            m_logged = 0;
        }

        value_type& m_t;
        Entry m_last;  // the entry set by the latest pair while in order
        Entry m_next;  // the entry takesNext found
        alignas(Logged) unsigned char m_inline[INLINE_LOGGED * sizeof(Logged)];
        std::size_t m_logged = 0;
        // From the first key out of order on, the keys taken are in the
        // spill's seen.
        bool m_seeing = false;
        std::unique_ptr<Spill, DropSpill> m_spill;
    };

    TESSERA_NOINLINE static void read(const bson::BSONElement& e, value_type& t) {
        if (e.type() != bson::Array) return;
        SequentialItems items(e);
        bson::BSONElement item;
        if (t.empty()) {
            // Into an empty map the pairs go in as the walk meets them.
            Pairs<Insert> pairs(Insert{t});
            while (items.next(item)) items.apply(item, pairs);
            if (__builtin_expect(!items.outOfOrder(), 1)) return;
            // Items out of order may be skipped or replaced: the map is read
            // again, from its empty state, by the items' positions.
            t.clear();
            Pairs<Insert> again(Insert{t});
            PositionList list(e, "map", items.check());
            list.forEach([&again](std::size_t i, const bson::BSONElement& x) { again(i, x); });
            return;
        }
        // Into a map holding entries the pairs set entries as the walk meets
        // them, and an array that needs its items placed by position first
        // puts the map back as it was.
        Pairs<Merge> pairs(t);
        while (items.next(item)) items.apply(item, pairs);
        if (__builtin_expect(!items.outOfOrder(), 1)) return;
        pairs.set.undo();
        Pairs<Merge> again(t);
        PositionList list(e, "map", items.check());
        list.forEach([&again](std::size_t i, const bson::BSONElement& x) { again(i, x); });
    }
    // The array document after its element head: keys (texts, ints) and
    // values alternate, as VectorKind writes items.
    template <bool Named>
    TESSERA_NOINLINE static void writeArray(bson::BSONObjBuilder& b, const value_type& v) {
        ArrayWriter array(b);
        for (const auto& entry : v) {
            array.put(entry.first);
            putItem<Value>(array, b, entry.second, !Named);
        }
        array.done();
    }
    TESSERA_NOINLINE static bool equal(const value_type& a, const value_type& b) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i->first != j->first || !Value::equal(i->second, j->second)) return false;
        }
        return true;
    }
    static void render(std::ostream& o, const value_type& v) {
        o << '{';
        bool first = true;
        for (const auto& entry : v) {
            if (!first) o << ", ";
            first = false;
            Key::render(o, entry.first);
            o << ": ";
            Value::render(o, entry.second);
        }
        o << '}';
    }
};

// Scalar map values (anything unexpected gives the zero or empty value).
struct DoubleValue : DoubleItem {};
struct IntValue : IntItem {};
struct BoolValue : BoolItem {};
struct StringValue : StringItem {};

// The container converters by the names hosts know them. The writers of
// records (IDataPtr) write one element each, judged as the record converters'
// (framework/records.h).
void readVectorField_String(const bson::BSONElement& element, std::vector<std::string>& target);
void readVectorField_Int(const bson::BSONElement& element, std::vector<int>& target);
void readVectorField_IDataPtr(const bson::BSONElement& element, std::vector<IDataPtr>& target);
void appendVector_String(bson::BSONObjBuilder& builder, const char* name, const std::vector<std::string>& value);
void appendVector_Int(bson::BSONObjBuilder& builder, const char* name, const std::vector<int>& value);
void appendVectorNamed_IDataPtr(bson::BSONObjBuilder& builder, const char* name, const std::vector<IDataPtr>& value);
void appendVectorCompact_IDataPtr(bson::BSONObjBuilder& builder, const char* name, const std::vector<IDataPtr>& value);
void appendVectorElement_String(bson::BSONArrayBuilder& array, const std::vector<std::string>& value);
void readMapField_String_Double(const bson::BSONElement& element, std::map<std::string, double>& target);
void readMapField_String_String(const bson::BSONElement& element, std::map<std::string, std::string>& target);
void readMapField_String_Int(const bson::BSONElement& element, std::map<std::string, int>& target);
void readMapField_String_Bool(const bson::BSONElement& element, std::map<std::string, bool>& target);
void appendMap_String_Double(bson::BSONObjBuilder& builder, const char* name, const std::map<std::string, double>& value);
void appendMap_String_String(bson::BSONObjBuilder& builder, const char* name,
                             const std::map<std::string, std::string>& value);
void appendMap_String_Int(bson::BSONObjBuilder& builder, const char* name, const std::map<std::string, int>& value);
// Maps of string to bool and of int to vectors of strings hold no records, so
// their member-name and compact writers are one writer under two names.
void appendMapNamed_String_Bool(bson::BSONObjBuilder& builder, const char* name,
                                const std::map<std::string, bool>& value);
void appendMapCompact_String_Bool(bson::BSONObjBuilder& builder, const char* name,
                                  const std::map<std::string, bool>& value);
void readMapField_Int_VectorString(const bson::BSONElement& element,
                                   std::map<int, std::vector<std::string>>& target);
void appendMapNamed_Int_VectorString(bson::BSONObjBuilder& builder, const char* name,
                                     const std::map<int, std::vector<std::string>>& value);
void appendMapCompact_Int_VectorString(bson::BSONObjBuilder& builder, const char* name,
                                       const std::map<int, std::vector<std::string>>& value);
// Maps of string to records of any registered type (values through TypeManager::parse).
void readMapField_String_IDataPtr(const bson::BSONElement& element, std::map<std::string, IDataPtr>& target);
void appendMapNamed_String_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                    const std::map<std::string, IDataPtr>& value);
void appendMapCompact_String_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                      const std::map<std::string, IDataPtr>& value);

}  // namespace qbservice

#pragma GCC visibility pop
