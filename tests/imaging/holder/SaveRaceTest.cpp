// A save into a folder that someone else can write: what they do to its names, before the
// save or while it is under way, neither makes the save write or change a file of the
// user's elsewhere nor makes a failed save look like a success. The attacker is another
// user when the tests may play one, and does its work at the moment the saver is writing,
// which a saver that waits for the test's word makes certain.
#include "FreeBitmap.h"
#include "HolderTesting.h"
#include "SaveProcess.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool IsPlainFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Runs what in a process of its own, as another user when this one may become one; what
// must make only system calls, as it runs in a fork of a process with threads. True when
// what succeeded.
bool AsAttacker(const std::function<bool()>& what) {
    const bool other = geteuid() == 0;
    const pid_t pid = fork();
    if (pid == 0) {
        if (other && (syscall(SYS_setresgid, Nobody, Nobody, Nobody) != 0 ||
                      syscall(SYS_setresuid, Nobody, Nobody, Nobody) != 0))
            _exit(2);
        _exit(what() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The user's place: a private file of theirs, in a private folder, and a folder shared with
// everyone, where the user saves.
class SharedFolder : public LedgerTest {
protected:
    void SetUp() override {
        LedgerTest::SetUp();
        // Others may pass through to the shared folder, and no further.
        ASSERT_EQ(::chmod(root.Root().c_str(), 0711), 0);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root.Path("private"))));
        ASSERT_EQ(::chmod(root.Path("private").c_str(), 0700), 0);
        WriteFile(victim, "the user's secret");
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(shared)));
    }
    void TearDown() override {
        holder.Clear();
        LedgerTest::TearDown();
    }
    void ExpectVictimUntouched() {
        EXPECT_EQ(ReadFile(victim), "the user's secret");
        EXPECT_EQ(ModeOf(victim), 0600u);
        EXPECT_TRUE(IsPlainFile(victim));
    }

    Folder root;
    const std::string victim = root.Path("private/secret");
    const std::string shared = root.Path("shared");
    TFreeBitmap holder{FIT_BITMAP, 8, 6, 24};
};

TEST_F(SharedFolder, ALinkOfAnotherUsersIsNotFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    // A folder like /tmp: anyone may add names, and remove only their own.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/picture.png";
    ASSERT_TRUE(AsAttacker([&] { return ::symlink(victim.c_str(), planted.c_str()) == 0; }));

    EXPECT_FALSE(holder.SaveToFile(planted));
    EXPECT_EQ(holder.LastSaveError(),
              "The name is a link of another user's, which is not followed");
    ExpectVictimUntouched();
    EXPECT_EQ(QDir(QString::fromStdString(shared))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"picture.png"});
}

// The names the attacker works with, made before it starts: it may only make system calls.
struct TPlaces {
    std::string target;
    std::string newFile;
    std::string victim;
    // A free name in the shared folder.
    std::string aside;
};

// What the attacker does while the saver writes.
struct TRaceCase {
    const char* name;
    bool (*move)(const TPlaces& places);
    bool saved;
    const char* error;
};

void PrintTo(const TRaceCase& race, std::ostream* os) {
    *os << race.name;
}

const char* const Changed = "Someone else changed the names in the folder while the file was "
                            "being saved, so it was not put in place";

const TRaceCase RaceCases[] = {
    // Were the new file's mode set or the file put in place by its name, the victim would
    // get the target's mode, or be moved over the target.
    {"NewFileSwappedForALinkToAPrivateFile",
     [](const TPlaces& at) {
         return ::rename(at.newFile.c_str(), at.aside.c_str()) == 0 &&
                ::symlink(at.victim.c_str(), at.newFile.c_str()) == 0;
     },
     false, Changed},
    // The link is replaced, not followed: the user's name gets the picture.
    {"TargetSwappedForALinkToAPrivateFile",
     [](const TPlaces& at) {
         return ::rename(at.target.c_str(), at.aside.c_str()) == 0 &&
                ::symlink(at.victim.c_str(), at.target.c_str()) == 0;
     },
     true, ""},
    // The new file removed: there is nothing to put in place, and the save says so.
    {"NewFileRemoved", [](const TPlaces& at) { return ::unlink(at.newFile.c_str()) == 0; }, false,
     Changed},
};

class SaveRace : public SharedFolder, public testing::WithParamInterface<TRaceCase> {};

TEST_P(SaveRace, NothingOfTheUsersElsewhereIsTouched) {
    const TRaceCase& race = GetParam();
    // Anyone may add, rename and remove names here.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string target = shared + "/picture.png";
    WriteFile(target, "old picture");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // The saver waits for the word in a folder of the test's own.
    Folder handshake;
    ASSERT_EQ(::symlink(PIXMELD_PAUSING_SAVER, handshake.Path("saver").c_str()), 0);
    TSaveControl control(handshake.Path("saver"));

    bool saved = false;
    std::thread saving([&] { saved = holder.SaveToFile(target, 0, control); });
    while (!Exists(handshake.Path("ready")))
        usleep(10000);
    const QStringList news =
        QDir(QString::fromStdString(shared)).entryList({".pixmeld-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(news.size(), 1) << news.join(", ").toStdString();
    const TPlaces places{target, shared + "/" + news.front().toStdString(), victim,
                         shared + "/aside"};
    const bool moved = AsAttacker([&] { return race.move(places); });
    WriteFile(handshake.Path("go"), "");
    saving.join();
    ASSERT_TRUE(moved) << "the attacker could not do its part";

    EXPECT_EQ(saved, race.saved) << holder.LastSaveError();
    EXPECT_EQ(holder.LastSaveError(), race.error);
    ExpectVictimUntouched();
    if (saved) {
        EXPECT_TRUE(IsPlainFile(target));
        TFreeBitmap back;
        ASSERT_TRUE(back.LoadFromFile(target));
        EXPECT_EQ(FreeImage_GetWidth(back.Image()), 8u);
        EXPECT_EQ(ModeOf(target), 0644u);
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, SaveRace, testing::ValuesIn(RaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder itself swapped for a link to the user's private folder while the saver writes:
// the save stays in the folder it began in, wherever that is now.
TEST_F(SharedFolder, AFolderSwappedDuringASaveKeepsTheSaveWhereItBegan) {
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(shared + "/album")));
    const std::string target = shared + "/album/picture.png";
    Folder handshake;
    ASSERT_EQ(::symlink(PIXMELD_PAUSING_SAVER, handshake.Path("saver").c_str()), 0);
    TSaveControl control(handshake.Path("saver"));

    bool saved = false;
    std::thread saving([&] { saved = holder.SaveToFile(target, 0, control); });
    while (!Exists(handshake.Path("ready")))
        usleep(10000);
    const std::string album = shared + "/album", moved = shared + "/moved";
    const std::string privateFolder = root.Path("private");
    const bool swapped = AsAttacker([&] {
        return ::rename(album.c_str(), moved.c_str()) == 0 &&
               ::symlink(privateFolder.c_str(), album.c_str()) == 0;
    });
    WriteFile(handshake.Path("go"), "");
    saving.join();
    ASSERT_TRUE(swapped) << "the attacker could not do its part";

    EXPECT_TRUE(saved) << holder.LastSaveError();
    ExpectVictimUntouched();
    EXPECT_EQ(QDir(QString::fromStdString(privateFolder))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"secret"});
    EXPECT_TRUE(IsPlainFile(moved + "/picture.png"));
}

} // namespace
