// Helpers shared by the record tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "main_module.h"
#include "test_module.h"

namespace qbservice {

// Registers the main module and the test-only records (idempotent).
void registerAllModules();

// The record in the member-name encoding: type element, then every field by name.
bson::bo encodeNamed(const IData& record);
// The record in the compact encoding (fields at their defaults left out unless all).
bson::bo encodeCompact(const IData& record, bool all = false);
// TypeManager::instance()->parse(document).
IDataPtr parseBack(const bson::bo& document);
// The registered descriptor of a field (fails the test when absent).
const FieldDes& fieldDes(int structId, int fieldId);
// The GBK bytes of a UTF-8 text, as descriptors and GBK constants hold them.
std::string gbk(const std::string& utf8);
// Field names of a document, in order.
std::vector<std::string> elementNames(const bson::bo& document);

}  // namespace qbservice
