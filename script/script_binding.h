// The pieces every generated record binder is made of: how a script object
// refers to a record, and one property template per field kind.
//
// A script object of a record class is held in one of three ways:
//   - by the record's own shared pointer (<Class>Ptr): records a script made
//     with the constructor, read from a record-pointer property or with `at`
//     from a <Class>Vec;
//   - by an IDataPtr (records the host parsed);
//   - by a Ref<T>: a record inside another record (held by value) or inside a
//     vector of records. A Ref keeps what it refers into alive and finds its
//     target again on every access, so a reference into a vector never
//     dangles: after the vector grows it still works, after it shrinks below
//     the position it raises a Lua error.
// Containers and BSON objects inside a record are handed out as Refs too.
//
// Held<T> is the argument form for places that share a record (record-pointer
// properties, <Class>Vec:push_back, record-pointer map values): it matches
// only an object held by T's own shared pointer, so nil and references into
// other storage are refused with luabind's unmatched-call error.
#pragma once

#ifndef LUABIND_USE_CXX11
#define LUABIND_USE_CXX11  // Debian's luabind is built with it; every unit must agree
#endif

#include <lua.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/luabind.hpp>
#include <luabind/shared_ptr_converter.hpp>

#include <boost/shared_ptr.hpp>

#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "idata/idata.h"

static_assert(LUA_VERSION_NUM == 502, "the script bindings need the Lua 5.2 headers");

namespace tessera::script {

// True when L already has a script class for T (luabind aborts the process
// when a class is registered twice on one state).
template <class T>
bool isRegistered(lua_State* L) {
    luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L);
    return registry != nullptr && registry->find_class(luabind::type_id(typeid(T))) != nullptr;
}

// A Lua number that must be an int: integral and in range, else
// std::out_of_range naming what it is (luabind's own conversion cuts
// fractions and wraps large values).
inline int checkedInt(double value, const char* what) {
    if (!(value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX)) ||
        std::trunc(value) != value) {
        std::ostringstream text;
        text.precision(17);
        text << what << ' ' << value << " is not an int";
        throw std::out_of_range(text.str());
    }
    return static_cast<int>(value);
}

// A Lua number stored into a long long: cut toward zero and saturated at the
// type's limits (2^63, which the default 9223372036854775807 reads as, stores
// back as 9223372036854775807). NaN has no long long value and is refused.
inline long long saturatedInt64(double value) {
    if (std::isnan(value)) throw std::invalid_argument("NaN cannot be stored in a long long field");
    if (value >= 9223372036854775808.0) return LLONG_MAX;
    if (value <= -9223372036854775808.0) return LLONG_MIN;
    return static_cast<long long>(value);
}

// A vector position as scripts give it: the fraction is cut toward zero, and a
// position that is then negative or not below the size is an error.
inline std::size_t checkedPosition(double position, std::size_t size) {
    double cut = std::trunc(position);
    if (!(cut >= 0.0) || cut >= static_cast<double>(size)) throw std::out_of_range("invalid vector<T> subscript");
    return static_cast<std::size_t>(cut);
}

// A reference to a T that lives inside something else; see the file comment.
// A record held by its own pointer is the common case and costs a shared
// pointer; a reference into other storage keeps its lookup behind a shared
// pointer too, so copying a Ref (luabind copies arguments) never allocates.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(boost::shared_ptr<T> owned) : owned_(std::move(owned)) {}
    explicit Ref(std::function<T*()> resolve)
        : resolve_(std::make_shared<const std::function<T*()>>(std::move(resolve))) {}

    // The target now; throws std::out_of_range when it no longer exists.
    T* get() const { return resolve_ ? (*resolve_)() : owned_.get(); }

private:
    boost::shared_ptr<T> owned_;
    std::shared_ptr<const std::function<T*()>> resolve_;
};

// luabind finds the object behind a holder through get_pointer, on every access.
template <class T>
T* get_pointer(const Ref<T>& ref) {
    return ref.get();
}

// The member pm of the record that owner refers to.
template <class C, class M>
Ref<M> memberRef(const Ref<C>& owner, M C::*pm) {
    return Ref<M>(std::function<M*()>([owner, pm] { return &(owner.get()->*pm); }));
}

// The element at position i of the vector that vec refers to, looked up anew on each access.
template <class T>
Ref<T> elementRef(const Ref<std::vector<T>>& vec, std::size_t i) {
    return Ref<T>(std::function<T*()>([vec, i] {
        std::vector<T>* v = vec.get();
        if (i >= v->size()) {
            throw std::out_of_range("the vector element at position " + std::to_string(i) +
                                    " no longer exists (the vector now holds " + std::to_string(v->size()) + ")");
        }
        return &(*v)[i];
    }));
}

// A record that a script hands over to be shared; see the file comment.
template <class T>
struct Held {
    boost::shared_ptr<T> ptr;
};

// A text handed to a script. luabind pushes a result while its own frames
// hold the call's arguments and the result itself, so a Lua out-of-memory
// error there (a longjmp) would skip their destructors and leak them, the
// text's copy included. These are pushed in protected mode instead: out of
// Lua memory is std::bad_alloc, which unwinds those frames and reaches the
// script as a Lua error.
//
// A Text owns its copy, never a view into a record: every allocation Lua
// makes while pushing (the protected call, the stack it grows, the string
// itself) may run a collection step and with it any pending finaliser, and
// a finaliser may assign the text, the record or the vector that holds it.
// The same holds for every value the bindings hand to a script: what is
// read from a record or a container is copied (or its shared pointer taken)
// before anything of Lua's runs.
struct Text {
    std::string value;
};

// Pushes the bytes as a Lua string in protected mode; false, nothing pushed,
// when Lua's memory is exhausted. The bytes must be the caller's own (a
// Text's, a temporary's), out of any script's reach: the push can run
// finalisers (see Text).
bool pushText(lua_State* L, const char* data, std::size_t size) noexcept;

namespace detail {

// The holder of the script object at index when it is exactly P, else null.
template <class P>
P* holderOf(lua_State* L, int index) {
    luabind::detail::object_rep* obj = luabind::detail::get_instance(L, index);
    if (obj == nullptr) return nullptr;
    std::pair<void*, int> found = obj->get_instance(luabind::detail::registered_class<P>::id);
    return found.second >= 0 ? static_cast<P*>(found.first) : nullptr;
}

// Any script object whose class is T or derives from it, as a Ref: a Ref
// holder as it is, a shared pointer (T's own, or an IDataPtr to a T) wrapped.
template <class T>
bool toRef(lua_State* L, int index, Ref<T>* out) {
    if (lua_isnil(L, index)) return false;
    if (Ref<T>* ref = holderOf<Ref<T>>(L, index)) {
        *out = *ref;
        return true;
    }
    if (boost::shared_ptr<T>* ptr = holderOf<boost::shared_ptr<T>>(L, index)) {
        if (!*ptr) return false;
        *out = Ref<T>(*ptr);
        return true;
    }
    if constexpr (std::is_base_of<qbservice::IData, T>::value) {
        if (qbservice::IDataPtr* any = holderOf<qbservice::IDataPtr>(L, index)) {
            boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(*any);
            if (!typed) return false;
            *out = Ref<T>(typed);
            return true;
        }
    }
    return false;
}

// A shared pointer held by a script object, as the holder types allow: T's
// own pointer, an IDataPtr to a T, or (for T = IData) the own pointer of the
// object's dynamic class. Null when the object is held any other way.
typedef qbservice::IDataPtr (*SharedOfObject)(luabind::detail::object_rep*);

std::map<std::type_index, SharedOfObject>& sharedOfTable();
std::mutex& sharedOfMutex();

template <class C>
qbservice::IDataPtr sharedOfObject(luabind::detail::object_rep* obj) {
    std::pair<void*, int> found = obj->get_instance(luabind::detail::registered_class<boost::shared_ptr<C>>::id);
    return found.second >= 0 ? *static_cast<boost::shared_ptr<C>*>(found.first) : qbservice::IDataPtr();
}

// Called by every record binder, so a record of class C held by its own
// pointer can be handed over where an IDataPtr is taken.
template <class C>
void noteSharedOf() {
    std::lock_guard<std::mutex> lock(sharedOfMutex());
    sharedOfTable()[std::type_index(typeid(C))] = &sharedOfObject<C>;
}

template <class T>
boost::shared_ptr<T> sharedOf(lua_State* L, int index) {
    if (boost::shared_ptr<T>* own = holderOf<boost::shared_ptr<T>>(L, index)) return *own;
    if constexpr (std::is_base_of<qbservice::IData, T>::value) {
        if (qbservice::IDataPtr* any = holderOf<qbservice::IDataPtr>(L, index)) {
            return boost::dynamic_pointer_cast<T>(*any);
        }
        if constexpr (std::is_same<qbservice::IData, T>::value) {
            luabind::detail::object_rep* obj = luabind::detail::get_instance(L, index);
            if (obj == nullptr) return {};
            std::pair<void*, int> base = obj->get_instance(luabind::detail::registered_class<qbservice::IData>::id);
            if (base.second < 0 || base.first == nullptr) return {};
            const qbservice::IData& record = *static_cast<qbservice::IData*>(base.first);
            SharedOfObject of = nullptr;
            {
                std::lock_guard<std::mutex> lock(sharedOfMutex());
                auto found = sharedOfTable().find(std::type_index(typeid(record)));
                if (found != sharedOfTable().end()) of = found->second;
            }
            return of ? of(obj) : qbservice::IDataPtr();
        }
    }
    return {};
}

}  // namespace detail
}  // namespace tessera::script

namespace luabind {

template <class T>
struct default_converter<tessera::script::Ref<T>> {
    typedef boost::mpl::false_ is_native;
    tessera::script::Ref<T> result;

    int consumed_args() const { return 1; }

    template <class U>
    int match(lua_State* L, U, int index) {
        return tessera::script::detail::toRef(L, index, &result) ? 0 : -1;
    }
    template <class U>
    tessera::script::Ref<T> apply(lua_State*, U, int) {
        return result;
    }
    void apply(lua_State* L, const tessera::script::Ref<T>& ref) { luabind::detail::make_instance(L, ref); }
    template <class U>
    void converter_postcall(lua_State*, U const&, int) {}
};

template <class T>
struct default_converter<tessera::script::Ref<T> const&> : default_converter<tessera::script::Ref<T>> {};

template <>
struct default_converter<tessera::script::Text> {
    typedef boost::mpl::false_ is_native;
    void apply(lua_State* L, const tessera::script::Text& text) {
        if (!tessera::script::pushText(L, text.value.data(), text.value.size())) throw std::bad_alloc();
    }
};

template <class T>
struct default_converter<tessera::script::Held<T>> {
    typedef boost::mpl::false_ is_native;
    tessera::script::Held<T> result;

    int consumed_args() const { return 1; }

    template <class U>
    int match(lua_State* L, U, int index) {
        if (lua_isnil(L, index)) return -1;
        result.ptr = tessera::script::detail::sharedOf<T>(L, index);
        return result.ptr ? 0 : -1;
    }
    template <class U>
    tessera::script::Held<T> apply(lua_State*, U, int) {
        return result;
    }
    template <class U>
    void converter_postcall(lua_State*, U const&, int) {}
};

template <class T>
struct default_converter<tessera::script::Held<T> const&> : default_converter<tessera::script::Held<T>> {};

}  // namespace luabind

namespace tessera::script {

// --- Field properties --------------------------------------------------------
// One template per field kind; PM is the pointer to the member. Each has a
// getter and a setter taking the owner as a Ref, so they work on a record
// however the script holds it.

template <class PM>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    typedef C Class;
    typedef M Type;
};

template <auto PM>
struct PropBase {
    typedef typename MemberOf<decltype(PM)>::Class C;
    typedef typename MemberOf<decltype(PM)>::Type M;
    static M& member(const Ref<C>& self) { return self.get()->*PM; }
};

// bool, double, std::string: luabind's own conversions (texts keep every
// byte; a text is read as a Text, a copy of the member made before Lua
// allocates anything: see Text).
template <auto PM>
struct ValueProp : PropBase<PM> {
    typedef PropBase<PM> B;
    typedef typename std::conditional<std::is_same<typename B::M, std::string>::value, Text,
                                      typename B::M>::type Result;
    static Result get(const Ref<typename B::C>& self) { return Result{B::member(self)}; }
    static void set(const Ref<typename B::C>& self, const typename B::M& value) { B::member(self) = value; }
};

// int: written values must be ints.
template <auto PM>
struct IntProp : PropBase<PM> {
    typedef PropBase<PM> B;
    static int get(const Ref<typename B::C>& self) { return B::member(self); }
    static void set(const Ref<typename B::C>& self, double value) { B::member(self) = checkedInt(value, "value"); }
};

// Enumerations read and write as their integer (-1 stays -1).
template <auto PM>
struct EnumProp : PropBase<PM> {
    typedef PropBase<PM> B;
    static int get(const Ref<typename B::C>& self) { return static_cast<int>(B::member(self)); }
    static void set(const Ref<typename B::C>& self, double value) {
        B::member(self) = static_cast<typename B::M>(checkedInt(value, "enumeration value"));
    }
};

// long long through a Lua double; writes saturate (see saturatedInt64).
template <auto PM>
struct Int64Prop : PropBase<PM> {
    typedef PropBase<PM> B;
    static double get(const Ref<typename B::C>& self) { return static_cast<double>(B::member(self)); }
    static void set(const Ref<typename B::C>& self, double value) { B::member(self) = saturatedInt64(value); }
};

// Record pointers: read as a copy of the pointer (nil when null), written only
// with a record held by its own shared pointer, which the member then shares.
template <auto PM>
struct PtrProp : PropBase<PM> {
    typedef PropBase<PM> B;
    typedef typename B::M::element_type T;
    static typename B::M get(const Ref<typename B::C>& self) { return B::member(self); }
    static void set(const Ref<typename B::C>& self, const Held<T>& value) { B::member(self) = value.ptr; }
};

// Records held by value: read as a reference to the member, written with the
// record's assignment from any object of the class.
template <auto PM>
struct RecordProp : PropBase<PM> {
    typedef PropBase<PM> B;
    static Ref<typename B::M> get(const Ref<typename B::C>& self) { return memberRef(self, PM); }
    static void set(const Ref<typename B::C>& self, const Ref<typename B::M>& value) {
        typename B::M copy(*value.get());
        B::member(self) = copy;
    }
};

// Vectors, maps and BSON objects: read as a reference to the member, written
// as a copy of the object given.
template <auto PM>
struct ContainerProp : PropBase<PM> {
    typedef PropBase<PM> B;
    static Ref<typename B::M> get(const Ref<typename B::C>& self) { return memberRef(self, PM); }
    static void set(const Ref<typename B::C>& self, const typename B::M& value) {
        typename B::M copy(value);
        B::member(self) = std::move(copy);
    }
};

template <class Prop, class Cls>
void property(Cls& cls, const char* name) {
    cls.property(name, &Prop::get, &Prop::set);
}

// --- Vector companions ---------------------------------------------------------

// <Class>Vec: shared pointers; `at` hands out the pointer (nil for a null one).
template <class T>
struct PtrVectorMethods {
    typedef boost::shared_ptr<T> P;
    typedef std::vector<P> V;
    static int size(const V& v) { return static_cast<int>(v.size()); }
    static P at(const V& v, double position) { return v[checkedPosition(position, v.size())]; }
    static void push_back(V& v, const Held<T>& x) { v.push_back(x.ptr); }
};

// <Class>ObjVec: records by value; `at` hands out a reference to the element.
template <class T>
struct ObjVectorMethods {
    typedef std::vector<T> V;
    static int size(const V& v) { return static_cast<int>(v.size()); }
    static Ref<T> at(const Ref<V>& v, double position) {
        return elementRef(v, checkedPosition(position, v.get()->size()));
    }
    static void push_back(V& v, const Ref<T>& x) {
        T copy(*x.get());  // x may refer into v itself
        v.push_back(copy);
    }
};

// Sets the global `name` to the script class that L already has for `type`
// (its class object, the one luabind published when it registered the
// class). A script may have cleared or replaced that global; registering the
// class again would abort the process, so the existing object is put back.
// Throws std::logic_error when L has no script class for the type.
void publishClass(lua_State* L, const std::type_info& type, const char* name);

// --- Lua errors and C++ objects ------------------------------------------------
// Lua is built as C: a Lua error is a longjmp, which skips the destructors of
// every C++ object alive between the raise and the protected call that
// catches it. luabind's registration objects (a class_ and what it holds)
// are such objects, and an ordinary assignment to the global table runs a
// script's __newindex, which may raise; any allocation may raise an
// out-of-memory error. So the bindings never make such a call while an
// object with a destructor is alive:
//   - callProtected runs a step in protected mode and turns its Lua error
//     into a C++ exception, thrown once Lua has unwound (C++ exceptions of
//     the step become Lua errors first, their message in a fixed buffer);
//   - stageRegistration runs luabind's registrations that way, with a fresh
//     table standing in for the global table, so no script metamethod runs
//     while they do; the classes they publish are kept in that table, left
//     on the stack, and publishStaged, called once the registration objects
//     are gone, assigns them to the global table in the order of their names
//     with ordinary assignments.
// An out-of-memory error inside luabind's own code still skips luabind's
// objects (a leak, not a crash): nothing outside luabind can stop that.

typedef void (*ProtectedStep)(lua_State* L, void* context);

// Runs step(L, context) in protected mode; a Lua error it raises is thrown as
// std::runtime_error ("<what>: <message>"). The stack is left as it was, plus
// whatever the step left on it when it succeeded.
void callProtected(lua_State* L, const char* what, ProtectedStep step, void* context);

// Runs step (luabind registrations) through callProtected with a fresh table
// as the global table (the state's own is put back whatever happens), and
// leaves that table, with what the step published in it, on the stack.
void stageRegistration(lua_State* L, const char* what, ProtectedStep step, void* context);

// Pops the table stageRegistration left and assigns each of its entries to
// the global table (ordinary assignments, in the order of their names). May
// raise a Lua error: call it with no C++ object alive in the caller's frames
// up to the protected call.
void publishStaged(lua_State* L);

// Registers the record class C (cls, with its constructor and properties),
// its <Class>Vec and its <Class>ObjVec, staged (see stageRegistration): the
// staging table is left on the stack for publishStaged, which the caller
// calls once cls is gone. Each class that L already has is published again
// under its name instead (see publishClass). luabind keeps the name
// pointers: they must be string literals.
template <class C, class Cls>
void registerRecordClasses(lua_State* L, Cls& cls, const char* name, const char* vecName, const char* objVecName) {
    struct Names {
        Cls* cls;
        const char* name;
        const char* vecName;
        const char* objVecName;
    } names{&cls, name, vecName, objVecName};
    stageRegistration(L, name, [](lua_State* S, void* context) {
        using luabind::class_;
        typedef std::vector<boost::shared_ptr<C>> PV;
        typedef std::vector<C> OV;
        const Names& n = *static_cast<const Names*>(context);
        if (isRegistered<C>(S)) {
            publishClass(S, typeid(C), n.name);
        } else {
            luabind::module(S)[*n.cls];
        }
        if (isRegistered<PV>(S)) {
            publishClass(S, typeid(PV), n.vecName);
        } else {
            luabind::module(S)[class_<PV, boost::shared_ptr<PV>>(n.vecName)
                                   .def(luabind::constructor<>())
                                   .def("size", &PtrVectorMethods<C>::size)
                                   .def("at", &PtrVectorMethods<C>::at)
                                   .def("push_back", &PtrVectorMethods<C>::push_back)];
        }
        if (isRegistered<OV>(S)) {
            publishClass(S, typeid(OV), n.objVecName);
        } else {
            luabind::module(S)[class_<OV, boost::shared_ptr<OV>>(n.objVecName)
                                   .def(luabind::constructor<>())
                                   .def("size", &ObjVectorMethods<C>::size)
                                   .def("at", &ObjVectorMethods<C>::at)
                                   .def("push_back", &ObjVectorMethods<C>::push_back)];
        }
    }, &names);
}

// luabind's constructor of a script class is the class's `__init` member: the
// class object's call (`CStockInfo()`) makes an empty script object and calls
// `__init` with it, and `__init` builds the C++ object into whatever its first
// argument is, unchecked. A script reaches `__init` as `CStockInfo.__init` or
// `obj.__init` and can hand it a number, nil, a file handle, a class object or
// a live object, which crashes the process, corrupts the class or overwrites
// (and leaks) the object's C++ value.
//
// guardConstructors replaces the `__init` of every C++ script class registered
// on L so far (in both of luabind's member tables) by a checked function that
// forwards to the original only when argument 1 is a luabind script object
// whose class is that class or derives from it (a Lua class deriving from it
// calls `Base.__init(self)` from its own constructor) and that holds no C++
// object yet; anything else is a Lua error that changes nothing. Classes
// guarded already are left as they are, so calling it again costs only the
// walk over the registry. Every script-initialisation function of the record
// modules, and the host's binding, ends with it.
void guardConstructors(lua_State* L);

// luabind gives every script object, of a C++ class or of a Lua class, one
// metatable (the class registry's instance metatable), and makes Lua classes
// with the global `class`. guardScriptObjects replaces what in them can take
// the process down:
//   - the operator metamethods (`+ - * / % ^ .. < <= == () unary-minus #`
//     and `__tostring`): luabind's assert that the left operand is a script
//     object (`1 + CStockInfo()` aborts), lets the exception of a reference
//     whose target is gone escape through Lua (`tostring(e)`, `x == e` end in
//     std::terminate), and raises its "no operator" error over a std::string
//     that the error's longjmp leaks. The replacement looks the operator up
//     in both operands as luabind does and calls what it finds; without one,
//     `==` compares the C++ objects and `tostring` names the class and the
//     object as luabind does, and any other operator is the Lua error "class
//     <Class>: no <operator> operator defined.", whichever side the object is
//     on. A reference whose target is gone is a Lua error with its message.
//   - `__gc`: luabind calls a Lua class's `__finalize` unprotected, so an
//     error or a yield in it skips the release of the C++ object (a leak).
//     The replacement calls `__finalize` in protected mode, always releases
//     the object, and drops the finaliser's error: Lua 5.2 would raise it
//     from whatever allocation ran the collector, C++ frames included.
//   - `class`: luabind keeps the thread that makes a Lua class until the
//     state closes, and a coroutine's thread may be collected long before
//     (lua_close then reads freed memory); `class` from a coroutine is a Lua
//     error, and so is `class` while the state closes. The class's name,
//     which luabind keeps as a pointer into the very Lua string given, is
//     anchored (that string object, not an equal one) in the registry so it
//     lives as long as the class.
//   - the classes' `__gc`: lua_close finalises the newest objects first, so
//     an older table's finaliser may use a class already destroyed. Once
//     destroyed, a class object is a "gone" one: calling it, indexing it or
//     an operator on it is the Lua error "class <Class> is gone: the Lua
//     state is closing", and a bound function no longer makes objects of a
//     destroyed C++ class ("Trying to use unregistered class").
//   - the bound functions' `__gc`: for the same reason a finaliser may call
//     a bound function whose userdata was finalised before it. Its function
//     object is kept until the state's memory is released (the state's
//     allocator is wrapped for that the first time), and calling it is the
//     Lua error "a bound function is gone: ...".
// Done once per state; later calls only find it done. Every
// script-initialisation function of the record modules, and the host's
// binding, ends with it.
void guardScriptObjects(lua_State* L);

// Whether L is its state's main thread.
inline bool isMainThread(lua_State* L) {
    const bool main = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    return main;
}

// The record class C with base IData and holder <C>Ptr, its default
// constructor and the methods every record class has; the generated binder
// adds one property per field.
template <class C>
luabind::class_<C, luabind::bases<qbservice::IData>, boost::shared_ptr<C>> recordClass(const char* name) {
    detail::noteSharedOf<C>();
    luabind::class_<C, luabind::bases<qbservice::IData>, boost::shared_ptr<C>> cls(name);
    cls.def(luabind::constructor<>());
    return cls;
}

// The runtime's record methods as scripts call them. The field id arrives as
// a Lua number and must be an int (luabind's own conversion would cut 50401.5
// to 50401 and wrap 2^32 + 50401 to 50401, reading a field the script did not
// name); the runtime then checks the id and the field's kind.
struct RecordMethods {
    typedef qbservice::IData IData;
    static int fieldId(double id) { return checkedInt(id, "field id"); }
    static bool getBool(const IData& r, double id) { return r.getBool(fieldId(id)); }
    static int getInt(const IData& r, double id) { return r.getInt(fieldId(id)); }
    static double getDouble(const IData& r, double id) { return r.getDouble(fieldId(id)); }
    static Text getString(const IData& r, double id) { return Text{r.getString(fieldId(id))}; }
    static std::vector<bool> getVBool(const IData& r, double id) { return r.getVBool(fieldId(id)); }
    static std::vector<int> getVInt(const IData& r, double id) { return r.getVInt(fieldId(id)); }
    static std::vector<double> getVDouble(const IData& r, double id) { return r.getVDouble(fieldId(id)); }
    static std::vector<std::string> getVString(const IData& r, double id) { return r.getVString(fieldId(id)); }
    static Text getKey(const IData& r) { return Text{r.getKey()}; }
    static Text toString(const IData& r) { return Text{r.toString()}; }
    // The class's descriptor lives as long as the process (a static of the class).
    static const qbservice::StructDes& getStructDes(const IData& r) { return r.getStructDes(); }
    static void bsonValueFromObj(IData& r, const bson::BSONObj& obj) { r.bsonValueFromObj(obj); }
};

// The twelve methods of every record class, in their order.
template <class Cls>
void recordMethods(Cls& cls) {
    cls.def("getStructDes", &RecordMethods::getStructDes)
        .def("getBool", &RecordMethods::getBool)
        .def("getInt", &RecordMethods::getInt)
        .def("getDouble", &RecordMethods::getDouble)
        .def("getString", &RecordMethods::getString)
        .def("getVBool", &RecordMethods::getVBool)
        .def("getVInt", &RecordMethods::getVInt)
        .def("getVDouble", &RecordMethods::getVDouble)
        .def("getVString", &RecordMethods::getVString)
        .def("getKey", &RecordMethods::getKey)
        .def("bsonValueFromObj", &RecordMethods::bsonValueFromObj)
        .def("toString", &RecordMethods::toString);
}

// --- Globals ---------------------------------------------------------------------
// Ordinary (not raw) assignments on the global table, so the host's
// metamethods on it apply (and may raise: see callProtected); the stack is
// left as it was.
inline void setGlobalNumber(lua_State* L, const char* name, lua_Integer value) {
    lua_pushinteger(L, value);
    lua_setglobal(L, name);
}

inline void setGlobalString(lua_State* L, const char* name, const char* data, std::size_t length) {
    lua_pushlstring(L, data, length);
    lua_setglobal(L, name);
}

// A null record pointer reaches Lua as nil, so the global is removed.
inline void setGlobalNull(lua_State* L, const char* name) {
    lua_pushnil(L);
    lua_setglobal(L, name);
}

// What every script-initialisation function needs of the state before it
// binds anything: the main thread (luabind keeps the thread a class is
// registered on, and a coroutine's may be collected before the state
// closes), luabind opened and a script class for IData. Throws
// std::logic_error naming the function and what is missing.
inline void requireBindingBase(lua_State* L, const char* function) {
    if (L == nullptr) throw std::logic_error(std::string(function) + ": no Lua state");
    if (!isMainThread(L)) {
        throw std::logic_error(std::string(function) +
                               ": called on a coroutine; call it on the state's main thread");
    }
    if (luabind::detail::class_registry::get_registry(L) == nullptr) {
        throw std::logic_error(std::string(function) + ": luabind is not opened on this Lua state");
    }
    if (!isRegistered<qbservice::IData>(L)) {
        throw std::logic_error(std::string(function) +
                               ": no script class for IData on this Lua state (the host registers it first)");
    }
}

}  // namespace tessera::script
