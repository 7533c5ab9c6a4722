// The key of the single order, with the module's own separator.
//
// The algorithmic order module keys its records with a separator of its own:
// the same four underscores as the main module's, held by this module so its
// keys depend on no other module's statics.
#include "algo_module.h"

namespace qbservice {

namespace {

const std::string ALGO_KEY_SPLITTER = "____";

}  // namespace

// Sender id, margin-trading flag and strategy name, as given: nothing is
// trimmed or escaped, so a separator inside a part stays in the key.
std::ostringstream& CSingleOrder::toStream(std::ostringstream& stream) const {
    stream << m_strSenderCompID << ALGO_KEY_SPLITTER << m_strMarginTradeType << ALGO_KEY_SPLITTER
           << m_strStrategyName;
    return stream;
}

std::string CSingleOrder::genKey(std::string m_strSenderCompID, std::string m_strMarginTradeType,
                                 std::string m_strStrategyName) {
    KeyStream key;
    key.stream() << m_strSenderCompID << ALGO_KEY_SPLITTER << m_strMarginTradeType << ALGO_KEY_SPLITTER
                 << m_strStrategyName;
    return key.str();
}

}  // namespace qbservice
