/*
 * Loads BSON test cases from a directory of JSON files and keeps them for the rest of the program.
 * On first use bsonCorpus picks the directory, parses its files in name order with the driver's
 * JSON reader and hands each to casesOf twice, once for valid documents and once for bytes that
 * must fail to decode. Hex text becomes raw bytes on the way, and optional texts a case lacks
 * become empty strings.
 */
#include "bson_corpus.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "idata/idata.h"

// After the driver's BSON headers, which it needs but does not include.
#include <mongo/db/json.h>

namespace qbservice {

namespace {

// Two digits make one byte, so "0500" gives 05 and 00. A last unpaired digit is ignored.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A missing field has another type than String and so gives an empty string, not an error.
std::string stringOf(const bson::bo& test, const char* name) {
    bson::BSONElement e = test[name];
    return e.type() == mongo::String ? e.String() : std::string();
}

std::vector<CorpusCase> casesOf(const std::string& file, const bson::bo& tests, const char* listName,
                                const char* hexName) {
    std::vector<CorpusCase> cases;
    bson::BSONElement list = tests[listName];
    // A file without this list contributes no cases.
    if (list.type() != mongo::Array) return cases;
    bson::BSONObjIterator it(list.embeddedObject());
    while (it.more()) {
        bson::bo test = it.next().embeddedObject();
        CorpusCase c;
        c.file = file;
        c.description = test["description"].String();
        c.bytes = unhex(test[hexName].String());
        c.canonicalJson = stringOf(test, "canonical_extjson");
        c.relaxedJson = stringOf(test, "relaxed_extjson");
        c.degenerateJson = stringOf(test, "degenerate_extjson");
        c.convertedBytes = unhex(stringOf(test, "converted_bson"));
        c.lossy = test["lossy"].trueValue();
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace

// CI set to an empty value counts as not set.
bool runningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// The corpus files parsed once: the driver's JSON reader takes them as they are.
const Corpus& bsonCorpus() {
    // A function-local static is initialized once, even with concurrent callers, so the returned
    // reference stays valid.
    static const Corpus loaded = [] {
        Corpus c;
        const char* override = std::getenv("TESSERA_BSON_CORPUS");
        c.dir = override != nullptr && *override != '\0' ? override : TESSERA_BSON_CORPUS_DIR;
        DIR* d = opendir(c.dir.c_str());
        if (d == nullptr) return c;
        std::vector<std::string> files;
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            // The length test leaves out a file named just ".json".
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(name);
        }
        closedir(d);
        // readdir returns names in no particular order; sorting keeps the case order stable.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            std::ifstream in(c.dir + "/" + file);
            std::ostringstream text;
            text << in.rdbuf();
            bson::bo tests = mongo::fromjson(text.str());
            for (auto& v : casesOf(file, tests, "valid", "canonical_bson")) c.valid.push_back(v);
            for (auto& e : casesOf(file, tests, "decodeErrors", "bson")) c.decodeErrors.push_back(e);
        }
        c.present = !files.empty();
        return c;
    }();
    return loaded;
}

}  // namespace qbservice
