// Script classes for the standard containers that records hold and return:
// vectors with size/at/push_back, string-keyed maps with size/has/get/set/keys.
//
// Everything a script reads out of a container is a copy (a number, a string,
// a shared pointer), never a reference into the container, so nothing a
// script holds dangles when the container grows or dies. Numbers a script
// writes into int containers are range-checked instead of wrapping.
//
// luabind aborts the process when a class is registered twice on one state,
// so every bind function checks first and reports whether it registered.
#pragma once

#ifndef LUABIND_USE_CXX11
#define LUABIND_USE_CXX11  // Debian's luabind is built with it; every unit must agree
#endif

#include "script/script_binding.h"

#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace tessera::host {

using tessera::script::checkedInt;
using tessera::script::checkedPosition;
using tessera::script::isRegistered;

// How a script hands a value of type T to a container: ints arrive as Lua
// numbers and are checked; every other type converts as luabind does.
template <class T>
struct ScriptArg {
    typedef const T& type;
    static const T& from(const T& value) { return value; }
};
template <>
struct ScriptArg<int> {
    typedef double type;
    static int from(double value) { return checkedInt(value, "value"); }
};
// A record pointer is shared only with a record the script holds through its
// own shared pointer (nil and references into other storage do not match).
template <class T>
struct ScriptArg<boost::shared_ptr<T>> {
    typedef const tessera::script::Held<T>& type;
    static boost::shared_ptr<T> from(const tessera::script::Held<T>& value) { return value.ptr; }
};

template <class V>
struct VectorMethods {
    typedef typename V::value_type T;
    static int size(const V& v) { return static_cast<int>(v.size()); }
    static T at(const V& v, double position) { return v[checkedPosition(position, v.size())]; }
    static void push_back(V& v, typename ScriptArg<T>::type value) { v.push_back(ScriptArg<T>::from(value)); }
};

// Registers std::vector<T> as script class `name`: a constructor (empty
// vector), size(), at(i) (0-based, by value), push_back(x). Returns false
// when the class was already registered.
template <class T>
bool bindVector(lua_State* L, const char* name) {
    typedef std::vector<T> V;
    if (isRegistered<V>(L)) return false;
    luabind::module(L)[luabind::class_<V>(name)
                           .def(luabind::constructor<>())
                           .def("size", &VectorMethods<V>::size)
                           .def("at", &VectorMethods<V>::at)
                           .def("push_back", &VectorMethods<V>::push_back)];
    return true;
}

template <class M>
struct StringMapMethods {
    typedef typename M::mapped_type T;
    static int size(const M& m) { return static_cast<int>(m.size()); }
    static bool has(const M& m, const std::string& key) { return m.find(key) != m.end(); }
    static T get(const M& m, const std::string& key) {
        typename M::const_iterator found = m.find(key);
        if (found == m.end()) throw std::out_of_range("no entry \"" + key + "\" in the map");
        return found->second;
    }
    static void set(M& m, const std::string& key, typename ScriptArg<T>::type value) {
        m[key] = ScriptArg<T>::from(value);
    }
    // The keys in ascending order (the script class of std::vector<std::string>
    // must be registered for a script to read them).
    static std::vector<std::string> keys(const M& m) {
        std::vector<std::string> result;
        result.reserve(m.size());
        for (const auto& entry : m) result.push_back(entry.first);
        return result;
    }
};

// Registers std::map<std::string, T> as script class `name`: a constructor
// (empty map), size(), has(key), get(key) (a copy; an error for a missing
// key), set(key, value), keys(). Returns false when already registered.
template <class T>
bool bindStringMap(lua_State* L, const char* name) {
    typedef std::map<std::string, T> M;
    if (isRegistered<M>(L)) return false;
    luabind::module(L)[luabind::class_<M>(name)
                           .def(luabind::constructor<>())
                           .def("size", &StringMapMethods<M>::size)
                           .def("has", &StringMapMethods<M>::has)
                           .def("get", &StringMapMethods<M>::get)
                           .def("set", &StringMapMethods<M>::set)
                           .def("keys", &StringMapMethods<M>::keys)];
    return true;
}

}  // namespace tessera::host
