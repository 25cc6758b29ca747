// Opening files in the real window: the window goes on while a file is read, shows its
// progress with Cancel, and says why an open failed.
#include "AppTestSupport.h"
#include "ElidingLabel.h"
#include "FreeBitmapLoader.h"
#include "Pixmeld_Main.h"
#include "PostedInput.h"
#include "TallDds.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

// Loads here take milliseconds; only a load that never ends waits this long.
constexpr int Patience = 120'000;

class OpenFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    QString Picture(const QString& name, int width = 4, int height = 2) const {
        const QString path = Path(name);
        EXPECT_TRUE(WriteImage(
            path, width, height, [](int x, int y) { return QColor(x * 40, y * 90, 60); }, FIF_BMP));
        return path;
    }

    QString Bytes(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return Path(name);
    }

    QString TallDds() const {
        const QString path = Path(QStringLiteral("tall.dds"));
        EXPECT_TRUE(WriteTallDds(path.toStdString()));
        return path;
    }

    // The decoder of the open under way is held still on its first word, whatever the
    // machine's speed, until Resume.
    void HoldTheDecoder() {
        QObject::connect(window.Loader(), &TFreeBitmapLoader::progressed, &window, [this] {
            const int pid = window.Loader()->DecoderPid();
            if (held == 0 && pid > 0 && ::kill(pid, SIGSTOP) == 0) {
                held = pid;
            }
        });
    }
    void Resume() {
        if (held > 0) {
            ::kill(held, SIGCONT);
        }
    }

    QString Message() const { return window.statusBar()->currentMessage(); }
    QProgressBar* Progress() const { return window.findChild<QProgressBar*>("OpenProgress"); }
    QToolButton* CancelButton() const { return window.findChild<QToolButton*>("CancelOpen"); }

    QTemporaryDir dir;
    TForm1 window;
    int held = 0;
};

enum class TCancelBy { Button, Escape };

class CancelTest : public OpenFileTest, public testing::WithParamInterface<TCancelBy> {};

// A slow open shows its progress and a Cancel button after a moment; Cancel, or Esc, ends
// it at once and leaves the image that was there, with no change at all.
TEST_P(CancelTest, ProgressShowsAndCancelLeavesTheImageAsItWas) {
    window.OpenFile(Picture(QStringLiteral("before.bmp")));
    WaitForOpen(window);
    FIBITMAP* before = window.FreeBmp->Image();
    ASSERT_NE(before, nullptr);
    int changes = 0;
    const TNotifyEvent changed = window.FreeBmp->OnChange;
    window.FreeBmp->OnChange = [&](TFreeObject* sender) {
        ++changes;
        changed(sender);
    };
    HoldTheDecoder();

    window.OpenFile(TallDds());
    // Until the decoder gives a measure, the bar has none: Qt's busy indicator, which moves.
    EXPECT_EQ(Progress()->minimum(), 0);
    EXPECT_EQ(Progress()->maximum(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Progress()->isVisible(); }, Patience));
    EXPECT_TRUE(CancelButton()->isVisible());
    // The decoder is held on its first word; a measure in it is shown as it is.
    const double measure = window.Loader()->Progress();
    if (measure >= 0.001) {
        EXPECT_EQ(Progress()->maximum(), 1000);
        EXPECT_EQ(Progress()->value(), static_cast<int>(measure * 1000));
    }
    EXPECT_EQ(Message(), QStringLiteral("Opening tall.dds\u2026"));
    EXPECT_TRUE(window.findChild<QAction*>("actCancelOpen")->isEnabled());

    QSignalSpy finished(window.Loader(), &TFreeBitmapLoader::finished);
    if (GetParam() == TCancelBy::Button) {
        // Queued as the window system queues a click: the user's input is taken while a
        // file is read.
        PostClick(CancelButton());
        ASSERT_TRUE(finished.wait(Patience));
    } else {
        QTest::keyClick(&window, Qt::Key_Escape);
    }
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(window.Loader()->Busy());
    EXPECT_EQ(window.FreeBmp->Image(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Message(), QStringLiteral("tall.dds: cancelled"));
    EXPECT_FALSE(Progress()->isVisible());
    EXPECT_FALSE(CancelButton()->isVisible());
    EXPECT_FALSE(window.findChild<QAction*>("actCancelOpen")->isEnabled());
    window.FreeBmp->OnChange = changed;
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest, testing::Values(TCancelBy::Button, TCancelBy::Escape),
                         [](const auto& info) {
                             return info.param == TCancelBy::Button ? "Button" : "Escape";
                         });

// While a file is read the event loop turns: timers fire and the panes repaint.
TEST_F(OpenFileTest, TheWindowGoesOnWhileAFileIsRead) {
    HoldTheDecoder();
    window.OpenFile(TallDds());
    int ticks = 0;
    int paints = 0;
    bool busyThroughout = true;
    QObject::connect(window.PreviewBox, &TPaintBoxEx::paint, [&] { ++paints; });
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        busyThroughout = busyThroughout && window.Loader()->Busy();
        window.PreviewBox->update();
        ++ticks;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held > 0; }, Patience));
    timer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 10; }, Patience));
    timer.stop();
    EXPECT_TRUE(busyThroughout);
    EXPECT_GT(paints, 0);
    Resume();
    window.Loader()->Cancel();
}

TEST_F(OpenFileTest, AnotherOpenCancelsTheOneUnderWay) {
    HoldTheDecoder();
    window.OpenFile(TallDds());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held > 0; }, Patience));
    window.OpenFile(Picture(QStringLiteral("second.bmp"), 7, 3));
    // The status bar names the file that was cancelled, not the one now opening.
    EXPECT_EQ(Message(), QStringLiteral("tall.dds: cancelled"));
    WaitForOpen(window);
    ASSERT_TRUE(window.FreeBmp->IsValid());
    EXPECT_EQ(FreeImage_GetWidth(window.FreeBmp->Image()), 7u);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("second.bmp - Pixmeld Demo"));
}

struct FailureCase {
    const char* label;
    const char* fileName;
    // Makes the file in the folder; nothing for a missing one.
    QByteArray (*content)();
    const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

// A BMP header of 40000 x 40000 pixels at 24 bits, and no pixels.
QByteArray HugeBmp() {
    uint32_t header[13] = {};
    header[0] = 14 + 40;
    header[1] = 40;
    header[2] = 40000;
    header[3] = 40000;
    header[4] = 1 | (24u << 16);
    QByteArray bytes("BM");
    const uint32_t size = 2 + 4 + 4 + sizeof header;
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    bytes.append(4, '\0');
    bytes.append(reinterpret_cast<const char*>(header), sizeof header);
    return bytes;
}

class FailureTest : public OpenFileTest, public testing::WithParamInterface<FailureCase> {};

// Each way an open fails is told in the status bar, with no box; the image stays.
TEST_P(FailureTest, TheStatusBarSaysWhy) {
    const FailureCase& c = GetParam();
    window.OpenFile(Picture(QStringLiteral("before.bmp")));
    WaitForOpen(window);
    FIBITMAP* before = window.FreeBmp->Image();
    const QString path = Path(QString::fromLatin1(c.fileName));
    if (QString::fromLatin1(c.label) == QLatin1String("pipe")) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (c.content != nullptr) {
        Bytes(QString::fromLatin1(c.fileName), c.content());
    }

    ModalScript noBox({});
    window.OpenFile(path);
    WaitForOpen(window);
    EXPECT_EQ(noBox.Unexpected(), 0);
    EXPECT_EQ(Message(),
              QString::fromLatin1(c.fileName) + QLatin1String(": ") + QString::fromUtf8(c.reason));
    EXPECT_EQ(window.FreeBmp->Image(), before);
}

const FailureCase FailureCases[] = {
    {"missing", "missing.png", nullptr, "cannot read the file: No such file or directory"},
    {"empty", "empty.png", [] { return QByteArray(); }, "cannot read the file: it is empty"},
    {"pipe", "pipe.png", nullptr, "cannot read the file: it is not a regular file"},
    {"not an image", "notes.txt", [] { return QByteArray("just some words\n"); },
     "not an image format the program knows"},
    {"damaged", "broken.png", [] { return QByteArray("this is not a PNG at all"); },
     "damaged file"},
    {"too large", "huge.bmp", HugeBmp, "the image is too large (40000 x 40000 pixels)"},
};

INSTANTIATE_TEST_SUITE_P(Files, FailureTest, testing::ValuesIn(FailureCases), [](const auto& info) {
    std::string name = info.param.label;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// A JPEG cut short shows as far as it goes, and the status bar says the file is incomplete
// until the image changes; the same file whole says nothing.
TEST_F(OpenFileTest, AnIncompleteFileShowsWhatThereIsAndSaysSo) {
    window.OpenFile(QStringLiteral(PIXMELD_TRUNCATED_FIXTURES "/whole.jpg"));
    WaitForOpen(window);
    ASSERT_TRUE(window.FreeBmp->IsValid());
    EXPECT_EQ(Message(), QString());
    const QImage whole = window.PreviewBox->grab().toImage();

    window.OpenFile(QStringLiteral(PIXMELD_TRUNCATED_FIXTURES "/cut.jpg"));
    WaitForOpen(window);
    ASSERT_TRUE(window.FreeBmp->IsValid());
    EXPECT_EQ(Message(), QStringLiteral("cut.jpg: incomplete file, shown as far as it goes"));
    // The pane's words say what it holds, as for a whole file; the message says the rest.
    const QString words = window.findChild<QLabel*>("FreeBitmapInfo")->text();
    EXPECT_TRUE(words.startsWith(QStringLiteral("JPEG · RGB, 8 bits a channel · 128 x 96 · ")))
        << words.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("incomplete"))) << words.toStdString();
    // The rows the file still holds show as they do from the whole file; the last do not.
    const QImage cut = window.PreviewBox->grab().toImage();
    ASSERT_EQ(cut.size(), whole.size());
    const int band = cut.height() / 8;
    EXPECT_EQ(cut.copy(0, 0, cut.width(), band), whole.copy(0, 0, cut.width(), band));
    EXPECT_NE(cut.copy(0, cut.height() - band, cut.width(), band),
              whole.copy(0, cut.height() - band, cut.width(), band));

    window.FreeBmp->Clear();
    EXPECT_EQ(Message(), QString());
}

// A file of pages says which is shown; one of frames, an animation's, that its first is.
TEST_F(OpenFileTest, AFileOfSeveralPagesSaysWhichIsShown) {
    struct TCase {
        FREE_IMAGE_FORMAT format;
        const char* name;
        const char* kind;
        const char* words;
    };
    for (const TCase& c :
         {TCase{FIF_TIFF, "pages.tif", "TIFF · RGB, 8 bits a channel", "page 1 of 3"},
          TCase{FIF_GIF, "frames.gif", "GIF · greyscale, 8 bits",
                "first of 3 pages or frames shown"}}) {
        SCOPED_TRACE(c.name);
        const QByteArray path = QFile::encodeName(Path(QString::fromLatin1(c.name)));
        FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(c.format, path.constData(), TRUE, FALSE);
        ASSERT_NE(pages, nullptr);
        for (int page = 0; page < 3; ++page) {
            FIBITMAP* image = FreeImage_Allocate(5 + page, 4, c.format == FIF_GIF ? 8 : 24);
            FreeImage_AppendPage(pages, image);
            FreeImage_Unload(image);
        }
        ASSERT_TRUE(FreeImage_CloseMultiBitmap(pages, 0));

        window.OpenFile(QFile::decodeName(path));
        WaitForOpen(window);
        const QString words = window.findChild<QLabel*>("FreeBitmapInfo")->text();
        EXPECT_TRUE(words.startsWith(QString::fromUtf8(c.kind) + QStringLiteral(" · 5 x 4 · ")))
            << words.toStdString();
        EXPECT_TRUE(words.endsWith(QStringLiteral(" · ") + QString::fromUtf8(c.words)))
            << words.toStdString();
    }
}

// A file's name that would turn what follows it around, as U+202E does (a PPM named
// "photo" U+202E "gnp.exe" reads as "photoexe.png"), is shown as its characters are, without
// what moves, hides or fakes text: in the pane's words, the caption and the messages.
TEST_F(OpenFileTest, AFileNameIsShownWithoutWhatWouldFakeIt) {
    const QString spoofed = QStringLiteral("photo\u202Egnp.exe");
    const QString shown = QStringLiteral("photognp.exe");
    const QString path = Path(spoofed);
    ASSERT_TRUE(WriteImage(
        path, 4, 2, [](int x, int y) { return QColor(x * 40, y * 90, 60); }, FIF_PPMRAW));
    window.OpenFile(path);
    WaitForOpen(window);
    ASSERT_TRUE(window.FreeBmp->IsValid());
    const QString words = window.findChild<QLabel*>("FreeBitmapInfo")->text();
    EXPECT_TRUE(words.endsWith(QStringLiteral(" · ") + shown)) << words.toStdString();
    EXPECT_EQ(window.windowTitle(), shown + QStringLiteral(" - Pixmeld Demo"));

    // A damaged file of such a name says so under the name as it is shown.
    const QString damaged = Path(QStringLiteral("bad\u2066.png"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n and nothing of an image");
    file.close();
    window.OpenFile(damaged);
    WaitForOpen(window);
    EXPECT_EQ(Message(), QStringLiteral("bad.png: damaged file"));
    for (const QString& text : {words, window.windowTitle(), Message()})
        for (const QChar ch : text)
            EXPECT_NE(ch.category(), QChar::Other_Format) << text.toStdString();
}

// At the window's designed width, a message in the status bar (a file being opened, why an
// open failed, a Cancel) shows whole; the panes' words then give way, keeping their starts
// with the whole text in their tooltips, and show whole again once the message goes.
TEST_F(OpenFileTest, AMessageShowsWholeBesideThePanesWords) {
    ASSERT_EQ(window.width(), 596);
    const QString picture = Picture(QStringLiteral("the harbour at low tide, from the pier.bmp"));
    window.OpenFile(picture);
    WaitForOpen(window);
    window.findChild<QAction*>("miToBitmap32")->trigger();
    auto* left = window.findChild<TElidingLabel*>("FreeBitmapInfo");
    auto* right = window.findChild<TElidingLabel*>("Bitmap32Info");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    const QString leftWords = left->text(), rightWords = right->text();
    const QString terms = left->toolTip();
    ASSERT_FALSE(rightWords.isEmpty());
    ASSERT_FALSE(terms.isEmpty());

    const QString longName = QStringLiteral("the cliffs at evening.dds");
    const QString tall = TallDds();
    ASSERT_TRUE(QFile::rename(tall, Path(longName)));
    const auto openHeld = [&] {
        HoldTheDecoder();
        window.OpenFile(Path(longName));
        // Held, so that no later open is.
        ASSERT_TRUE(QTest::qWaitFor([&] { return held > 0 && Progress()->isVisible(); }, Patience));
    };
    const auto cancel = [&] {
        QTest::keyClick(&window, Qt::Key_Escape);
        Resume();
    };
    const auto openMissing = [&] {
        window.OpenFile(Path(QStringLiteral("the lighthouse in a storm.png")));
        WaitForOpen(window);
    };
    const auto widen = [&] {
        window.resize(760, window.height());
    };
    const auto narrowAgain = [&] {
        window.resize(596, window.height());
    };
    const auto openPicture = [&] {
        window.OpenFile(picture);
        WaitForOpen(window);
    };
    const QString failure = QStringLiteral(
        "the lighthouse in a storm.png: cannot read the file: No such file or directory");
    struct Step {
        const char* label;
        std::function<void()> act;
        QString message;
        bool progress;
    };
    const std::vector<Step> steps{
        {"opening", openHeld, QStringLiteral("Opening ") + longName + QChar(0x2026), true},
        {"cancelled", cancel, longName + QStringLiteral(": cancelled"), false},
        {"failed", openMissing, failure, false},
        {"wider", widen, failure, false},
        {"designed width again", narrowAgain, failure, false},
        {"no message", openPicture, QString(), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(Message(), step.message);
        EXPECT_EQ(left->text(), leftWords);
        EXPECT_EQ(right->text(), rightWords);
        if (step.message.isEmpty()) {
            EXPECT_EQ(left->Shown(), leftWords);
            EXPECT_EQ(right->Shown(), rightWords);
            EXPECT_EQ(left->toolTip(), terms);
            continue;
        }
        // Qt draws a message from 6 pixels in up to 2 before the first lasting field.
        const QStatusBar* bar = window.statusBar();
        int firstField = bar->width();
        for (const QWidget* field : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (field->isVisible() && (field == left || field == right || field == Progress() ||
                                       field == CancelButton())) {
                firstField = std::min(firstField, field->x());
            }
        }
        EXPECT_GE(firstField - 2 - 6, QFontMetrics(bar->font()).horizontalAdvance(step.message))
            << "the message is cut short; fields at " << left->x() << "+" << left->width() << ", "
            << right->x() << "+" << right->width() << " of " << bar->width();
        EXPECT_EQ(Progress()->isVisible(), step.progress);
        for (const TElidingLabel* words : {left, right}) {
            const QString shown = words->Shown();
            ASSERT_GE(shown.size(), 4) << "too little of the words shows";
            EXPECT_TRUE(words->text().startsWith(shown.chopped(1))) << shown.toStdString();
            if (shown != words->text()) {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
                EXPECT_TRUE(words->toolTip().startsWith(words->text())) << shown.toStdString();
            }
        }
        EXPECT_NE(left->Shown(), leftWords) << "the left pane's words should have given way";
        EXPECT_EQ(left->toolTip(), leftWords + QLatin1Char('\n') + terms);
    }
}

} // namespace
