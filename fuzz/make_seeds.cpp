// Writes the fuzz target's seed documents and dictionary.
//
//   make_seeds CORPUS_DIR SEED_DIR [DICTIONARY]
//
// Seeds: the `valid` documents (canonical_bson) of every BSON corpus file in
// CORPUS_DIR, and, for every registered record type, the documents the
// library itself writes for a default record and for one with every field
// filled (by the tests' descriptor-driven filler), in both encodings. The dictionary lists the element names, ordinals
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
#include "record_fill.h"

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

// The filler's choices for seeds: nested records filled two levels down and
// the empty document (a null pointer) below, a null item in every vector of
// records, texts ending in the GBK system user name.
FillOptions seedOptions() {
    FillOptions options;
    options.emptyBelowDepth = true;
    options.nullItems = true;
    options.textSuffix = SYSTEM_USER_NAME;
    return options;
}

int writeRecordSeeds(const std::string& seedDir, std::set<std::string>& names, std::set<int>& ids) {
    int count = 0;
    for (int id : TypeManager::instance()->structIds()) {
        ids.insert(id);
        const StructDes* desc = TypeManager::instance()->findType(id);
        for (const FieldDes& field : desc->m_vFields) names.insert(field.m_strName);

        IDataPtr plain = TypeManager::instance()->create(id);
        IDataPtr filled = filledRecord(id, seedOptions());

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
