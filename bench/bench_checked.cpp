// The checked byte entry point: TypeManager::parse(data, length), which checks
// the bytes in the pass that reads them, against TypeManager::parseDocument on
// the same bytes, which trusts them. Every codec case's document gets such a
// pair (see defineCodecCases); this file adds documents from 1 KB to 15 MB.
#include "bench_support.h"
#include "test_module.h"

namespace tessera_bench {

namespace {

// A test record whose by-value list holds `items` records with a 40-byte code
// each, beside a few scalar fields: a document of records, strings and ints
// such as a list answer carries, in the member-name encoding.
bson::BSONObj documentOf(std::size_t items) {
    qbservice::TAllKinds record;
    record.m_strText = "list answer";
    record.m_nInt = 17;
    record.m_vInners.resize(items);
    for (std::size_t i = 0; i < items; ++i) {
        record.m_vInners[i].m_strCode = "instrument-" + std::to_string(i) + std::string(28, 'x');
        record.m_vInners[i].m_nNumber = static_cast<int>(i);
    }
    bson::BSONObjBuilder builder;
    record.appendElements(builder);
    return builder.obj();
}

void defineSizeCase(const std::string& size, std::size_t items) {
    // Built once, on first use, so listing or self-checking stays cheap.
    auto document = std::make_shared<bson::BSONObj>();
    auto get = [document, items]() -> const bson::BSONObj& {
        if (document->isEmpty()) *document = documentOf(items);
        return *document;
    };
    qbservice::TypeManager* types = qbservice::TypeManager::instance();
    const std::size_t bytes = static_cast<std::size_t>(get().objsize());
    defineCase("parse_bytes_" + size + "/tessera", bytes, [get, types] {
        const bson::BSONObj& doc = get();
        qbservice::IDataPtr record = types->parse(doc.objdata(), static_cast<std::size_t>(doc.objsize()));
        benchmark::DoNotOptimize(record.get());
    });
    defineCase("parse_" + size + "/tessera", bytes, [get, types] {
        qbservice::IDataPtr record = types->parseDocument(get());
        benchmark::DoNotOptimize(record.get());
    });
    addComparison({"parse_bytes_" + size + " over parse", "parse_bytes_" + size + "/tessera",
                   "parse_" + size + "/tessera", Target::Ratio, 1.15});
}

// The same read with every name and text judged as UTF-8 or GBK
// (TextCheck::Strict), for the cost of the text check; no target.
void defineStrictCase(const std::string& size, std::size_t items) {
    auto document = std::make_shared<bson::BSONObj>(documentOf(items));
    qbservice::TypeManager* types = qbservice::TypeManager::instance();
    defineCase("parse_bytes_strict_" + size + "/tessera", static_cast<std::size_t>(document->objsize()),
               [document, types] {
                   qbservice::IDataPtr record =
                       types->parse(document->objdata(), static_cast<std::size_t>(document->objsize()),
                                    qbservice::TextCheck::Strict);
                   benchmark::DoNotOptimize(record.get());
               });
}

}  // namespace

void registerCheckedCases() {
    // Items of about 114 bytes each.
    defineSizeCase("1KB", 8);
    defineSizeCase("16KB", 150);
    defineSizeCase("256KB", 2300);
    defineSizeCase("4MB", 36800);
    defineSizeCase("15MB", 138000);
    defineStrictCase("16KB", 150);
    addCheck("checked entry point: the sized documents read back as the records they hold", [] {
        const bson::BSONObj doc = documentOf(150);
        require(doc.objsize() >= 16 * 1024 && doc.objsize() < 20 * 1024,
                "the 16KB document has " + std::to_string(doc.objsize()) + " bytes");
        qbservice::IDataPtr checked =
            qbservice::TypeManager::instance()->parse(doc.objdata(), static_cast<std::size_t>(doc.objsize()));
        qbservice::IDataPtr trusted = qbservice::TypeManager::instance()->parse(doc);
        // Compared by their documents: their record pointers differ by identity.
        require(checked && trusted && checked->toBsonWithBson().binaryEqual(trusted->toBsonWithBson()),
                "checked and trusted reads differ");
        require(documentOf(138000).objsize() < 16 * 1024 * 1024, "the 15MB document is over the size limit");
    });
}

}  // namespace tessera_bench
