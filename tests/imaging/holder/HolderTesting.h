#pragma once

#include "HandleLedger.h"

#include <FreeImage.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

struct Unload {
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using Image = std::unique_ptr<FIBITMAP, Unload>;

// Each test starts with an empty ledger and must end with every image released exactly once.
class LedgerTest : public ::testing::Test {
protected:
    // Before any fixture member can make an image.
    LedgerTest() { HandleLedger::Reset(); }
    void TearDown() override {
        EXPECT_TRUE(HandleLedger::Live().empty())
            << HandleLedger::Live().size() << " image(s) never released";
        EXPECT_TRUE(HandleLedger::Faults().empty()) << HandleLedger::Faults().front();
    }
};

template <typename Param>
class LedgerTestWithParam : public LedgerTest, public ::testing::WithParamInterface<Param> {};

// A folder of its own for each test.
class Folder {
public:
    Folder() { EXPECT_TRUE(FDir.isValid()); }
    std::string Path(const std::string& name) const {
        return FDir.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string Root() const { return FDir.path().toStdString(); }

private:
    QTemporaryDir FDir;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
