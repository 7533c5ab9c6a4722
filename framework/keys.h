// Keys: parts joined by KEY_SPLITTER (KeyWriter, KeyStream), and the
// library's text constants.
#pragma once

#include <boost/shared_ptr.hpp>

#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

#include "idata/idata.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Key separator written between key parts.
extern const std::string KEY_SPLITTER;
// The system user's name, GBK bytes CF B5 CD B3; scripts see it as SYSTEM_USER.
extern const std::string SYSTEM_USER_NAME;

// ---------------------------------------------------------------------------
// Keys: parts joined by KEY_SPLITTER. A record pointer part writes the
// pointee's toStream (nothing when null); a record held by value its own.
class KeyWriter {
public:
    explicit KeyWriter(std::ostringstream& stream) : m_stream(stream) {}
    template <class T, class = typename std::enable_if<!std::is_base_of<IData, T>::value>::type>
    KeyWriter& operator<<(const T& part) {
        separate();
        m_stream << part;
        return *this;
    }
    KeyWriter& operator<<(bool part) {
        separate();
        m_stream << (part ? '1' : '0');
        return *this;
    }
    template <class C>
    KeyWriter& operator<<(const boost::shared_ptr<C>& part) {
        separate();
        if (part) part->toStream(m_stream);
        return *this;
    }
    KeyWriter& operator<<(const IData& part) {
        separate();
        part.toStream(m_stream);
        return *this;
    }

private:
    void separate() {
        if (m_first) {
            m_first = false;
        } else {
            m_stream << KEY_SPLITTER;
        }
    }
    std::ostringstream& m_stream;
    bool m_first = true;
};

// A fresh key stream: classic locale, so a host's global locale can never put
// digit grouping into keys.
class KeyStream {
public:
    KeyStream() { m_stream.imbue(std::locale::classic()); }
    std::ostringstream& stream() { return m_stream; }
    std::string str() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
};

}  // namespace qbservice

#pragma GCC visibility pop
