// The BSON format's own test files (the "BSON corpus"), read once for the
// tests that take their cases as a table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qbservice {

struct CorpusCase {
    std::string file;
    std::string description;
    std::string bytes;  // canonical_bson of a valid case, bson of a decode error
    // Valid cases only; empty where the case has none.
    std::string canonicalJson;
    std::string relaxedJson;
    std::string degenerateJson;
    std::string convertedBytes;  // converted_bson: what a deprecated type's JSON reads as
    bool lossy = false;
};

struct Corpus {
    std::string dir;
    bool present = false;
    std::vector<CorpusCase> valid;
    std::vector<CorpusCase> decodeErrors;
};

// Every *.json file of the corpus folder (the environment variable
// TESSERA_BSON_CORPUS, else the folder the build was configured with), in
// name order.
const Corpus& bsonCorpus();

// True under CI (the CI environment variable set and not empty), where a
// missing corpus fails the tests instead of skipping them.
bool runningInCi();

}  // namespace qbservice

// Skips the test when the corpus folder is absent, or fails it under CI.
#define REQUIRE_BSON_CORPUS()                                                                    \
    do {                                                                                         \
        if (!::qbservice::bsonCorpus().present) {                                                \
            if (::qbservice::runningInCi()) {                                                    \
                FAIL() << "no BSON corpus at " << ::qbservice::bsonCorpus().dir << " (CI is set)"; \
            }                                                                                    \
            GTEST_SKIP() << "no BSON corpus at " << ::qbservice::bsonCorpus().dir << ", skipped";  \
        }                                                                                        \
    } while (0)
