// Writes the fuzz target's seed documents and dictionary.
//
//   make_seeds CORPUS_DIR SEED_DIR [DICTIONARY]
//
// Seeds: the `valid` documents (canonical_bson) of every BSON corpus file in
// CORPUS_DIR, and, for every registered record type, the documents the
// library itself writes for a default record and for one with every field
// filled, in both encodings. The dictionary lists the element names, ordinals
// and struct ids the readers look for, so the fuzzer finds them quickly.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/framework.h"
#include "fuzz_support.h"

// After the driver's BSON headers, which it needs but does not include.
#include <mongo/db/json.h>

using namespace qbservice;

namespace {

void writeFile(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeDocument(const std::string& path, const bson::bo& document) {
    writeFile(path, document.objdata(), static_cast<std::size_t>(document.objsize()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string unhex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hex text: " + hex);
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::string> jsonFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int writeCorpusSeeds(const std::string& corpusDir, const std::string& seedDir) {
    int count = 0;
    for (const std::string& name : jsonFiles(corpusDir)) {
        bson::bo file = mongo::fromjson(readFile(corpusDir + "/" + name));
        bson::BSONElement valid = file["valid"];
        if (valid.type() != mongo::Array) continue;
        bson::BSONObjIterator it(valid.embeddedObject());
        for (int i = 0; it.more(); ++i) {
            bson::BSONElement test = it.next();
            if (test.type() != mongo::Object) continue;
            bson::BSONElement hex = test.embeddedObject()["canonical_bson"];
            if (hex.type() != mongo::String) continue;
            std::string bytes = unhex(hex.String());
            std::string stem = name.substr(0, name.size() - 5);
            writeFile(seedDir + "/corpus-" + stem + "-" + std::to_string(i) + ".bson", bytes.data(), bytes.size());
            ++count;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// A document that sets every field of a record type, built from its
// descriptor: the record's own reader then turns it into a filled record.

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

std::string stripNamespace(std::string name) {
    if (startsWith(name, "qbservice::")) name = name.substr(11);
    return name;
}

const StructDes* recordTypeOf(const std::string& typeName) {
    std::string name = stripNamespace(typeName);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "Ptr") == 0) name.resize(name.size() - 3);
    return TypeManager::instance()->findType(name);
}

void fillDocument(bson::BSONObjBuilder& builder, const StructDes& desc, int depth);

// An embedded record document (filled one level further down, while shallow).
void appendRecordDocument(bson::BSONObjBuilder& builder, const char* name, const StructDes* desc, int depth) {
    bson::BSONObjBuilder nested(builder.subobjStart(name));
    if (desc && depth < 2) {
        nested.append(TYPE_ELEMENT, desc->m_nStructId);
        fillDocument(nested, *desc, depth + 1);
    }
    nested.done();
}

// A map value of the declared value type.
void appendMapValue(bson::BSONArrayBuilder& array, const std::string& valueType, int anyStructId) {
    if (valueType.find("IDataPtr") != std::string::npos) {
        bson::BSONObjBuilder nested(array.subobjStart());
        nested.append(TYPE_ELEMENT, anyStructId);
        nested.done();
    } else if (startsWith(valueType, "std::vector")) {
        bson::BSONArrayBuilder inner(array.subarrayStart());
        inner.append("a");
        inner.append(SYSTEM_USER_NAME);
        inner.done();
    } else if (startsWith(valueType, "std::string")) {
        array.append(SYSTEM_USER_NAME);
    } else if (startsWith(valueType, "double")) {
        array.append(2.5);
    } else if (startsWith(valueType, "int")) {
        array.append(3);
    } else if (startsWith(valueType, "bool")) {
        array.appendBool(true);
    } else {
        bson::BSONObjBuilder nested(array.subobjStart());
        nested.done();
    }
}

void appendField(bson::BSONObjBuilder& builder, const FieldDes& field, int depth, int anyStructId) {
    const char* name = field.m_strName.c_str();
    const std::string& type = field.m_strTypeName;
    switch (field.m_eType) {
    case DT_BOOL:
        builder.appendBool(name, true);
        break;
    case DT_INT:
        builder.append(name, 40 + field.m_nFieldId % 100);
        break;
    case DT_ENUM:
        builder.append(name, 49);
        break;
    case DT_INT64:
        builder.append(name, static_cast<long long>(1) << 40);
        break;
    case DT_DOUBLE:
        builder.append(name, 3.25);
        break;
    case DT_STRING:
        builder.append(name, SYSTEM_USER_NAME + "-" + field.m_strName);
        break;
    case DT_VECTOR_BOOL: {
        bson::BSONArrayBuilder array(builder.subarrayStart(name));
        array.appendBool(true);
        array.appendBool(false);
        array.done();
        break;
    }
    case DT_VECTOR_INT: {
        bson::BSONArrayBuilder array(builder.subarrayStart(name));
        array.append(1);
        array.append(-2);
        array.done();
        break;
    }
    case DT_VECTOR_DOUBLE: {
        bson::BSONArrayBuilder array(builder.subarrayStart(name));
        array.append(0.5);
        array.append(-1e300);
        array.done();
        break;
    }
    case DT_VECTOR_STRING: {
        bson::BSONArrayBuilder array(builder.subarrayStart(name));
        array.append("a");
        array.append(SYSTEM_USER_NAME);
        array.done();
        break;
    }
    case DT_VECTOR_OBJECT: {
        bson::BSONArrayBuilder array(builder.subarrayStart(name));
        const std::size_t open = type.find('<');
        const std::size_t close = type.rfind('>');
        std::string item = type.substr(open + 1, close - open - 1);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (item.find("IDataPtr") != std::string::npos) {
            bson::BSONObjBuilder nested(array.subobjStart());
            nested.append(TYPE_ELEMENT, anyStructId);
            nested.done();
            bson::BSONObjBuilder empty(array.subobjStart());
            empty.done();  // a null item
        } else {
            const StructDes* itemDesc = recordTypeOf(item);
            bson::BSONObjBuilder nested(array.subobjStart());
            if (itemDesc && depth < 2) fillDocument(nested, *itemDesc, depth + 1);
            nested.done();
        }
        array.done();
        break;
    }
    case DT_OBJECT:
        if (type == "bson::bo") {
            bson::BSONObjBuilder raw(builder.subobjStart(name));
            raw.append("a", 1);
            raw.append("text", SYSTEM_USER_NAME);
            raw.done();
        } else if (startsWith(type, "std::map")) {
            const std::size_t open = type.find('<');
            const std::size_t comma = type.find(',');
            const std::size_t close = type.rfind('>');
            std::string key = type.substr(open + 1, comma - open - 1);
            std::string value = type.substr(comma + 1, close - comma - 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            bson::BSONArrayBuilder array(builder.subarrayStart(name));
            for (int i = 0; i < 2; ++i) {
                if (key.find("std::string") != std::string::npos) {
                    array.append(i == 0 ? std::string("k") : SYSTEM_USER_NAME);
                } else {
                    array.append(48 + i);
                }
                appendMapValue(array, value, anyStructId);
            }
            array.done();
        } else {
            appendRecordDocument(builder, name, recordTypeOf(type), depth);
        }
        break;
    default:
        break;
    }
}

void fillDocument(bson::BSONObjBuilder& builder, const StructDes& desc, int depth) {
    const int anyStructId = TypeManager::instance()->structIds().front();
    for (const FieldDes& field : desc.m_vFields) appendField(builder, field, depth, anyStructId);
}

int writeRecordSeeds(const std::string& seedDir, std::set<std::string>& names, std::set<int>& ids) {
    int count = 0;
    for (int id : TypeManager::instance()->structIds()) {
        ids.insert(id);
        const StructDes* desc = TypeManager::instance()->findType(id);
        for (const FieldDes& field : desc->m_vFields) names.insert(field.m_strName);

        IDataPtr plain = TypeManager::instance()->create(id);
        IDataPtr filled = TypeManager::instance()->create(id);
        bson::BSONObjBuilder fill;
        fillDocument(fill, *desc, 0);
        filled->bsonValueFromObj(fill.obj());

        const std::string stem = seedDir + "/record-" + std::to_string(id);
        writeDocument(stem + "-default-named.bson", (*plain).toBsonWithBson());
        writeDocument(stem + "-default-compact.bson", toCompactBson(*plain));
        writeDocument(stem + "-filled-named.bson", (*filled).toBsonWithBson());
        writeDocument(stem + "-filled-compact.bson", toCompactBson(*filled));
        count += 4;
    }
    return count;
}

// One dictionary entry per line, in libFuzzer's quoted form with \xHH escapes.
std::string dictionaryEntry(const std::string& bytes) {
    return "\"" + escapeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) + "\"";
}

void writeDictionary(const std::string& path, const std::set<std::string>& names, const std::set<int>& ids) {
    std::ofstream out(path, std::ios::trunc);
    out << "# Element names, compact ordinals and struct ids of the registered records.\n";
    out << dictionaryEntry(std::string(TYPE_ELEMENT) + '\0') << "\n";
    for (const std::string& name : names) out << dictionaryEntry(name + '\0') << "\n";
    for (int i = 0; i < 70; ++i) out << dictionaryEntry(std::to_string(i) + '\0') << "\n";
    for (int id : ids) {
        std::string bytes(4, '\0');
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((static_cast<unsigned>(id) >> (8 * k)) & 0xFF);
        out << dictionaryEntry(bytes) << "\n";
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: make_seeds CORPUS_DIR SEED_DIR [DICTIONARY]\n";
        return 2;
    }
    const std::string corpusDir = argv[1];
    const std::string seedDir = argv[2];
    try {
        if (mkdir(seedDir.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create " + seedDir + ": " + std::strerror(errno));
        }
        fuzz::registerAllModules();
        const int corpus = writeCorpusSeeds(corpusDir, seedDir);
        if (corpus == 0) std::cerr << "make_seeds: no BSON corpus documents in " << corpusDir << "\n";
        std::set<std::string> names;
        std::set<int> ids;
        const int records = writeRecordSeeds(seedDir, names, ids);
        if (argc == 4) writeDictionary(argv[3], names, ids);
        std::cout << "make_seeds: " << corpus << " corpus documents and " << records << " record documents in "
                  << seedDir << "\n";
    } catch (const std::exception& e) {
        std::cerr << "make_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
