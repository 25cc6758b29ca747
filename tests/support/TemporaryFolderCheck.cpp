// Runs a test binary with a temporary folder of its own, made in the one it is given, and
// fails the run when its tests leave anything in it: a test run leaves the machine's
// temporary folder as it found it. What they leave is named, and removed with the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Made before main, so that whatever the binary makes before its tests run, an application
// object among them, finds it too.
class TTemporaryFolder {
public:
    TTemporaryFolder() {
        std::error_code error;
        const fs::path given = fs::temp_directory_path(error);
        std::string pattern = (given / "pixmeld-tests.XXXXXX").string();
        if (error || mkdtemp(pattern.data()) == nullptr)
            return;
        FFolder = pattern;
        // Open to others as the given one is: tests that play another user reach into it.
        fs::permissions(FFolder, fs::status(given, error).permissions(), error);
        setenv("TMPDIR", FFolder.c_str(), 1);
        // Without one, Qt makes a runtime folder in the temporary folder and leaves it there.
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
            const fs::path runtime = FFolder / RuntimeName;
            if (fs::create_directory(runtime, error)) {
                fs::permissions(runtime, fs::perms::owner_all, error);
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                FMadeRuntime = true;
            }
        }
    }
    ~TTemporaryFolder() {
        // Not from a forked child that ends through exit: the folder is its parent's.
        if (FFolder.empty() || getpid() != FOwner)
            return;
        std::error_code error;
        fs::remove_all(FFolder, error);
    }
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    bool Made() const { return !FFolder.empty(); }
    const fs::path& Path() const { return FFolder; }
    // Whether name is the runtime folder made here rather than something a test left.
    bool IsOwn(const fs::path& name) const { return FMadeRuntime && name == RuntimeName; }

private:
    static constexpr const char* RuntimeName = "runtime";
    fs::path FFolder;
    pid_t FOwner = getpid();
    bool FMadeRuntime = false;
};

const TTemporaryFolder Folder;

class TTemporaryFolderCheck : public testing::Environment {
public:
    void TearDown() override {
        ASSERT_TRUE(Folder.Made()) << "no temporary folder of the tests' own could be made";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Folder.Path(), error)) {
            if (!Folder.IsOwn(entry.path().filename()))
                ADD_FAILURE() << "left in the temporary folder: "
                              << entry.path().filename().string();
        }
        EXPECT_FALSE(error) << Folder.Path() << ": " << error.message();
    }
};

[[maybe_unused]] testing::Environment* const Registered =
    testing::AddGlobalTestEnvironment(new TTemporaryFolderCheck);

} // namespace
