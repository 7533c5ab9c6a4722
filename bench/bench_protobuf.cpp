// The peer format users weigh us against: the filled CAccountInfo sample as a
// Protocol Buffers message (Debian's libprotobuf), encoded into a new string
// and parsed into a reused message, next to the library's member-name encode
// and decode of the same record. Printed as ratios (protobuf / tessera), no
// target. Built only when CMake finds protobuf.
#include "account.pb.h"
#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using qbservice::CAccountInfo;

AccountInfo messageOf(const CAccountInfo& r) {
    AccountInfo m;
    m.set_broker_type(r.m_nBrokerType);
    m.set_platform_id(r.m_nPlatformID);
    m.set_api_type(r.m_strApiType);
    m.set_broker_id(r.m_strBrokerID);
    m.set_broker_name(r.m_strBrokerName);
    m.set_account_type(r.m_nAccountType);
    m.set_account_id(r.m_strAccountID);
    m.set_password(r.m_strPassword);
    m.set_account_name(r.m_strAccountName);
    m.set_sub_account(r.m_strSubAccount);
    m.set_bank_no(r.m_strBankNo);
    m.set_sh_account(r.m_strSHAccount);
    m.set_sz_account(r.m_strSZAccount);
    for (const std::string& address : r.m_addresses) m.add_addresses(address);
    m.set_status(static_cast<int>(r.m_iStatus));
    m.set_ctp_password(r.m_strCTPPassword);
    m.set_neeq_secu_account(r.m_strNEEQSecuAccount);
    m.set_hgt_account(r.m_strHGTAccount);
    m.set_ip_address_4ib(r.m_strIpAddress4IB);
    m.set_sgt_account(r.m_strSgtAccount);
    return m;
}

bool sameAccount(const AccountInfo& m, const CAccountInfo& r) {
    return m.broker_type() == r.m_nBrokerType && m.platform_id() == r.m_nPlatformID && m.api_type() == r.m_strApiType &&
           m.broker_id() == r.m_strBrokerID && m.broker_name() == r.m_strBrokerName &&
           m.account_type() == r.m_nAccountType && m.account_id() == r.m_strAccountID &&
           m.password() == r.m_strPassword && m.account_name() == r.m_strAccountName &&
           m.sub_account() == r.m_strSubAccount && m.bank_no() == r.m_strBankNo && m.sh_account() == r.m_strSHAccount &&
           m.sz_account() == r.m_strSZAccount &&
           std::vector<std::string>(m.addresses().begin(), m.addresses().end()) == r.m_addresses &&
           m.status() == static_cast<int>(r.m_iStatus) && m.ctp_password() == r.m_strCTPPassword &&
           m.neeq_secu_account() == r.m_strNEEQSecuAccount && m.hgt_account() == r.m_strHGTAccount &&
           m.ip_address_4ib() == r.m_strIpAddress4IB && m.sgt_account() == r.m_strSgtAccount;
}

struct Samples {
    AccountInfo message;
    std::string bytes;
    Samples() : message(messageOf(accountSample())) { message.SerializeToString(&bytes); }
};

const Samples& samples() {
    static const Samples s;
    return s;
}

}  // namespace

void registerProtobufCases() {
    const Samples& s = samples();
    defineCase("encode_named/CAccountInfo/protobuf", s.bytes.size(), [&s] {
        std::string out;
        s.message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    });
    static AccountInfo reused;
    defineCase("decode_named/CAccountInfo/protobuf", s.bytes.size(), [&s] {
        reused.ParseFromString(s.bytes);
        benchmark::DoNotOptimize(&reused);
        benchmark::ClobberMemory();
    });
    addComparison({"protobuf encode / tessera encode_named/CAccountInfo", "encode_named/CAccountInfo/protobuf",
                   "encode_named/CAccountInfo/tessera", Target::Info, 0});
    addComparison({"protobuf parse (reused message) / tessera decode_named/CAccountInfo",
                   "decode_named/CAccountInfo/protobuf", "decode_named/CAccountInfo/tessera", Target::Info, 0});
    addCheck("CAccountInfo protobuf: the message carries every field of the sample", [] {
        AccountInfo back;
        require(back.ParseFromString(samples().bytes), "the message does not parse");
        require(sameAccount(back, accountSample()), "the parsed message differs from the sample record");
    });
}

}  // namespace tessera_bench
