// Uses the record library as an outside program does: registers the records,
// writes an account in both encodings, reads each back through the checked
// entry point and compares. Exits non-zero when anything differs.
#include <tessera/main_module.h>
#include <tessera/version.h>

#include <cstdio>
#include <string_view>

int main() {
    const tessera::Version v = tessera::version();
    std::printf("tessera %s (headers %s)\n", tessera::versionString(), TESSERA_VERSION_STRING);
    if (v.major != TESSERA_VERSION_MAJOR || v.minor != TESSERA_VERSION_MINOR) {
        std::fprintf(stderr, "the library loaded is not the one compiled against\n");
        return 1;
    }

    qbservice::regist_Structs();
    qbservice::CAccountInfo account;
    account.m_strAccountID = "8800";
    account.m_nPlatformID = 11;

    for (bool compact : {false, true}) {
        bson::BSONObjBuilder builder;
        if (compact) {
            account.appendElements_v2(builder);
        } else {
            account.appendElements(builder);
        }
        const bson::BSONObj document = builder.obj();
        qbservice::IDataPtr back = qbservice::TypeManager::instance()->parse(
            document.objdata(), static_cast<std::size_t>(document.objsize()));
        const std::string_view encoding = compact ? "compact" : "member-name";
        if (!back || !back->isEqual(&account)) {
            std::fprintf(stderr, "the %.*s encoding did not read back\n", static_cast<int>(encoding.size()),
                         encoding.data());
            return 1;
        }
        std::printf("%.*s encoding: %d bytes, read back: %s\n", static_cast<int>(encoding.size()), encoding.data(),
                    document.objsize(), back->getKey().c_str());
    }
    return 0;
}
