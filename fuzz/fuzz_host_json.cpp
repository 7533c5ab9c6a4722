// libFuzzer target over the host's JSON entry (BSONObj.fromJson and toJson).
//
// Each input is taken as the text a script hands to fromJson. It must either
// be refused with std::invalid_argument (libbson's reader) or BsonFormatError /
// LimitError (the checked entry), or yield a document whose canonical
// extended JSON reads back to the same bytes, and whose relaxed JSON reads
// back at all, both under a size limit of the document's own size (and the
// canonical text not under one byte less). Anything else is a finding and
// aborts: a crash or sanitizer report, a hang, another exception, a document
// toJson cannot write, text that does not read back.
//
//   fuzz_host_json [libFuzzer options] CORPUS_DIR SEED_DIR    (scripts/fuzz.sh runs it)
//   fuzz_host_json FILE...                                    replays inputs
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "idata/idata.h"
#include "json.h"

using tessera::host::bsonFromExtendedJson;
using tessera::host::extendedJsonFromBson;

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\n*** FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// fromJson as the host binds it: libbson's reader, then the checked entry.
// Returns false when the text is refused the way the host refuses it.
bool readJson(const std::string& text, std::string* bytes,
              std::size_t maxDocumentSize = tessera::host::kMaxJsonDocumentSize) {
    try {
        const std::string read = bsonFromExtendedJson(text, "fromJson", maxDocumentSize);
        bson::bo checked = qbservice::checkedDocument(read.data(), read.size());
        bytes->assign(checked.objdata(), static_cast<std::size_t>(checked.objsize()));
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const qbservice::BsonFormatError&) {
        return false;
    } catch (const qbservice::LimitError&) {
        return false;
    } catch (const std::exception& e) {
        finding(std::string("fromJson threw ") + typeid(e).name() + ": " + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    if (!readJson(text, &bytes)) return 0;

    // Every string libbson read was UTF-8, so the document can be written.
    std::string canonical, relaxed;
    try {
        canonical = extendedJsonFromBson(bytes.data(), bytes.size(), false, "toJson");
        relaxed = extendedJsonFromBson(bytes.data(), bytes.size(), true, "toJson");
    } catch (const std::exception& e) {
        finding(std::string("toJson refused a document fromJson built: ") + e.what());
    }
    // Read back with the size limit at the document's own size: the bound on
    // the text's length never refuses the text of a document within the
    // limit, and one byte less refuses the document.
    std::string again;
    if (!readJson(canonical, &again, bytes.size())) {
        finding("canonical JSON does not read back: " + canonical.substr(0, 400));
    }
    if (again != bytes) finding("canonical JSON reads back to other bytes: " + canonical.substr(0, 400));
    if (!readJson(relaxed, &again, bytes.size())) finding("relaxed JSON does not read back: " + relaxed.substr(0, 400));
    if (readJson(canonical, &again, bytes.size() - 1)) {
        finding("a document larger than the size limit was read: " + canonical.substr(0, 400));
    }
    return 0;
}
