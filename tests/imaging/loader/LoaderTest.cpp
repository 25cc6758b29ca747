// Loading into a holder while the event loop goes on, and cancelling a load.
#include "FreeBitmapLoader.h"
#include "TallDds.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// How long the tests wait for a load, at most; loads here take milliseconds, so this only
// ends a test that would otherwise hang.
constexpr int Patience = 60'000;

class Loader : public testing::Test {
protected:
    // Runs before each test. The holder calls OnChange on this fixture, so changes counts every
    // time the holder says its image changed.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        holder.OnChange = [this](TFreeObject*) {
            ++changes;
        };
    }

    // Writes a 24-bit PNG of the given size into the temporary folder and returns its path. The
    // pixels are never set, since the tests look only at size, format and outcome.
    std::string Png(const char* name, int width, int height) {
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        FIBITMAP* image = FreeImage_Allocate(width, height, 24);
        EXPECT_TRUE(FreeImage_Save(FIF_PNG, image, path.c_str(), 0));
        FreeImage_Unload(image);
        return path;
    }

    std::string TallDds() {
        const std::string path = dir.filePath(QStringLiteral("tall.dds")).toStdString();
        EXPECT_TRUE(WriteTallDds(path));
        return path;
    }

    QTemporaryDir dir;
    TFreeBitmap holder;
    // Built from the holder, so it stands after it: members are destroyed in reverse order, and
    // the loader goes before the holder it refers to.
    TFreeBitmapLoader loader{holder};
    int changes = 0;
};

TEST_F(Loader, ALoadEndsAsLoadFromFileWould) {
    QSignalSpy finished(&loader, &TFreeBitmapLoader::finished);
    loader.Start(Png("picture.png", 300, 200));
    EXPECT_TRUE(loader.Busy());
    EXPECT_EQ(changes, 0);

    ASSERT_TRUE(finished.wait(Patience));
    EXPECT_FALSE(loader.Busy());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(holder.LastLoadOutcome().status, TLoadStatus::Loaded);
    EXPECT_EQ(holder.LastLoadOutcome().facts.format, FIF_PNG);
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(FreeImage_GetWidth(holder.Image()), 300u);
}

// The decoder is held still on its first word, whatever the machine's speed, and the event
// loop turns as ever meanwhile.
TEST_F(Loader, TheEventLoopTurnsWhileAFileLoads) {
    QSignalSpy finished(&loader, &TFreeBitmapLoader::finished);
    int ticks = 0;
    // Each tick ANDs Busy() into this, so one tick that finds the loader idle leaves it false for
    // good.
    bool busyThroughout = true;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        busyThroughout = busyThroughout && loader.Busy();
        // The tenth tick ends the test's hold: the timer stops, so ticks stays at 10, and a
        // stopped decoder is set going again before the load is cancelled.
        if (++ticks == 10) {
            timer.stop();
            if (const int pid = loader.DecoderPid(); pid > 0) {
                ::kill(pid, SIGCONT);
            }
            loader.Cancel();
        }
    });
    QObject::connect(&loader, &TFreeBitmapLoader::progressed, [&] {
        const int pid = loader.DecoderPid();
        // progressed can come more than once. The checks on the timer and on ticks let only the
        // first signal with a live decoder stop it and start the ticking.
        if (pid > 0 && !timer.isActive() && ticks == 0 && ::kill(pid, SIGSTOP) == 0) {
            timer.start();
        }
    });
    loader.Start(TallDds());

    ASSERT_TRUE(finished.wait(Patience));
    EXPECT_EQ(ticks, 10);
    EXPECT_TRUE(busyThroughout);
    // The first argument of the first finished signal is the load's own outcome.
    EXPECT_EQ(qvariant_cast<TLoadOutcome>(finished.at(0).at(0)).status, TLoadStatus::Cancelled);
}

TEST_F(Loader, CancelLeavesTheHolderAsItWas) {
    ASSERT_TRUE(holder.LoadFromFile(Png("before.png", 5, 4)));
    FIBITMAP* before = holder.Image();
    changes = 0;
    QSignalSpy finished(&loader, &TFreeBitmapLoader::finished);
    QObject::connect(&loader, &TFreeBitmapLoader::progressed, [&] { loader.Cancel(); });
    loader.Start(TallDds());

    ASSERT_TRUE(finished.wait(Patience));
    EXPECT_EQ(qvariant_cast<TLoadOutcome>(finished.at(0).at(0)).status, TLoadStatus::Cancelled);
    // Exactly as it was, the last outcome included.
    EXPECT_EQ(holder.LastLoadOutcome().status, TLoadStatus::Loaded);
    EXPECT_EQ(holder.LastLoadOutcome().facts.format, FIF_PNG);
    EXPECT_EQ(holder.LastLoadOutcome().facts.width, 5u);
    EXPECT_EQ(holder.Image(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(loader.Busy());
    // Nothing more comes of the cancelled load.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(Loader, AnotherFileCancelsTheLoadUnderWay) {
    QSignalSpy finished(&loader, &TFreeBitmapLoader::finished);
    loader.Start(TallDds());
    loader.Start(Png("second.png", 7, 3));
    // No event loop has run since the first Start, so the cancelled load's finished signal came
    // from within the second Start.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(qvariant_cast<TLoadOutcome>(finished.at(0).at(0)).status, TLoadStatus::Cancelled);

    ASSERT_TRUE(finished.wait(Patience));
    EXPECT_EQ(holder.LastLoadOutcome().status, TLoadStatus::Loaded);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(FreeImage_GetWidth(holder.Image()), 7u);
}

// Work that reads the holder's image on another thread holds the loader: a load that ends
// meanwhile waits for the release.
TEST_F(Loader, AHeldLoaderLeavesTheHolderAloneUntilReleased) {
    QSignalSpy finished(&loader, &TFreeBitmapLoader::finished);
    loader.Hold();
    loader.Start(Png("held.png", 9, 4));
    // Polls Waiting() while events go on. Waiting for finished would not do, as that signal comes
    // only with the release.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.Waiting(); }, Patience));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(holder.IsValid());
    loader.Release();
    // Checked straight after Release, without turning the event loop: the held result reaches the
    // holder and finished is sent before Release returns.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(FreeImage_GetWidth(holder.Image()), 9u);
}

class FailedLoad : public Loader, public testing::WithParamInterface<bool> {};

// A failed load says why. By default it ends as LoadFromFile's would, with the holder
// emptied; a loader told to keep leaves the image and fires no event.
TEST_P(FailedLoad, SaysWhyAndKeepsTheImageOnlyWhenToldTo) {
    const bool keep = GetParam();
    ASSERT_TRUE(holder.LoadFromFile(Png("before.png", 5, 3)));
    FIBITMAP* before = holder.Image();
    changes = 0;
    loader.SetKeepOnFailure(keep);
    QSignalSpy finished(&loader, &TFreeBitmapLoader::finished);
    loader.Start(dir.filePath(QStringLiteral("missing.png")).toStdString());
    ASSERT_TRUE(finished.wait(Patience));
    EXPECT_EQ(holder.LastLoadOutcome().status, TLoadStatus::CannotRead);
    EXPECT_EQ(holder.LastLoadOutcome().error, ENOENT);
    EXPECT_EQ(holder.Image(), keep ? before : nullptr);
    EXPECT_EQ(changes, keep ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Keep, FailedLoad, testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "Emptied"; });

} // namespace

int main(int argc, char** argv) {
    // Stands before the tests run, because their timers and waits need an application's event
    // loop.
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
