// Registration of the whole main module. regist_Structs runs its builders only
// once per process, so the benchmark runs the module's registration table
// itself: every builder builds its descriptors and registers them again
// (registerType replaces the entry of the same struct id), which is exactly
// the work of a process's first regist_Structs call.
#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using qbservice::RecordBuilder;
using qbservice::TypeManager;

// A view of the module's table, not an owner: copying it copies a pointer and a count, and valid
// indexes run from 0 to count - 1.
struct Table {
    const RecordBuilder* builders;
    std::size_t count;
};

// The table function returns the address and writes the length through its argument, so both come
// from one call and belong together.
Table mainTable() {
    Table table{};
    table.builders = qbservice::regist_StructsTable(&table.count);
    return table;
}

void runTable(const Table& table) {
    for (std::size_t i = 0; i < table.count; ++i) table.builders[i].build();
}

// Sums the field counts of the descriptors registered at the time of the call. A struct id without
// a descriptor adds nothing, so the total is complete only after the table has run.
std::size_t fieldCount(const Table& table) {
    std::size_t fields = 0;
    for (std::size_t i = 0; i < table.count; ++i) {
        const qbservice::StructDes* desc = TypeManager::instance()->findType(table.builders[i].structId);
        if (desc) fields += static_cast<std::size_t>(desc->m_nFieldCount);
    }
    return fields;
}

}  // namespace

void registerRegistrationCases() {
    // The table is fetched once, outside the loop, so n passes measure the builders alone.
    addBurst("registration/main_module/tessera", [](long n) {
        const Table table = mainTable();
        for (long i = 0; i < n; ++i) runTable(table);
    });
    add("registration/main_module/tessera",
        [](benchmark::State& state) {
            const Table table = mainTable();
            const std::size_t before = allocationCount();
            for (auto _ : state) runTable(table);
            // Taken directly after the loop, before the counters below are stored, so their own
            // allocations are not counted.
            const std::size_t allocations = allocationCount() - before;
            // One item is one record: 10 iterations over a table of 300 count as 3000 items.
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(table.count));
            state.counters["records"] = static_cast<double>(table.count);
            state.counters["fields"] = static_cast<double>(fieldCount(table));
            // kAvgIterations divides by the iterations, so 5000 allocations in 10 passes show as
            // 500.
            state.counters["allocs"] =
                benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
        })
        ->Unit(benchmark::kMillisecond);
    addComparison({"registration/main_module", "registration/main_module/tessera", "", Target::AbsoluteMs, 3});

    addCheck("registration: running the table again leaves every record registered and usable", [] {
        const Table table = mainTable();
        // With an empty table both loops below would pass without testing anything.
        require(table.count > 0, "the main module's registration table is empty");
        // Indexed by table position, so the second loop can match each count to its builder.
        std::vector<int> fieldsBefore;
        for (std::size_t i = 0; i < table.count; ++i) {
            const qbservice::StructDes* desc = TypeManager::instance()->findType(table.builders[i].structId);
            require(desc != nullptr, std::string(table.builders[i].className) + " is not registered");
            fieldsBefore.push_back(desc->m_nFieldCount);
        }
        qbservice::CAccountInfo account;
        account.m_strAccountID = "880012345678";
        bson::BSONObjBuilder before;
        account.appendElements(before);
        const bson::BSONObj expected = before.obj();

        runTable(table);

        for (std::size_t i = 0; i < table.count; ++i) {
            // Looked up afresh, because the run has replaced the entry found earlier.
            const qbservice::StructDes* desc = TypeManager::instance()->findType(table.builders[i].structId);
            require(desc != nullptr && desc->m_strName == table.builders[i].className &&
                        desc->m_nFieldCount == fieldsBefore[i],
                    std::string(table.builders[i].className) + " changed when registered again");
        }
        bson::BSONObjBuilder after;
        account.appendElements(after);
        requireSameBytes(expected, after.obj(), "CAccountInfo written after registering again");
        // Bytes written under the old descriptors are read with the new ones; the pointer is
        // tested before it is used.
        qbservice::IDataPtr parsed = TypeManager::instance()->parse(expected);
        require(parsed && parsed->isEqual(&account), "CAccountInfo read after registering again");
    });
}

}  // namespace tessera_bench
