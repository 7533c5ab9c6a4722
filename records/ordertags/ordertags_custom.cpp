// Hand-written converter of the order-tag group.
//
// Every *_custom.cpp is compiled, also in builds that generate only some
// groups; this one needs the order-tag records.
#if __has_include("records/ordertags/ordertags_records.h")
#include "main_converters.h"

namespace qbservice {

// The member-name writer of an order setting held by value. The only field of
// this type is CBasketHedgeParam::m_opSetting, and peers know the setting's
// element by that name alone, so the writer always names the embedded document
// "m_opSetting" and does not use the name it is given.
void appendRecordFieldNamed_COrderSetting(bson::BSONObjBuilder& b, const char* /*n*/, const COrderSetting& v) {
    // One element written under this converter's name, as every generated
    // converter writes its own.
    ElementWrite write(b.bb(), "appendRecordFieldNamed_COrderSetting");
    appendRecordFieldNamed(b, "m_opSetting", v);
    write.done();
}

}  // namespace qbservice

#endif
