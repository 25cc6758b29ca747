#include "AppTestSupport.h"
#include "BusyBox.h"
#include "DecoderOpen.h"
#include "FreeUtils.h"
#include "ImgView32.h"
#include "Pixmeld_Main.h"
#include "SaveProcess.h"
#include "Startup.h"
#include "TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The test picture: four quadrants, so that position, orientation and stretch all show.
const QColor TopLeft(200, 30, 40), TopRight(20, 180, 60), BottomLeft(30, 60, 210),
    BottomRight(230, 220, 20);

// Halves are whole numbers, so an odd size puts its middle column on the right and its middle row
// below: at width 5, width / 2 is 2, columns 0 and 1 are left, 2 to 4 are right. Called with a
// pane's size instead of the picture's, it gives the colour the stretched picture should have
// there.
QColor Quadrant(int x, int y, int width, int height) {
    const bool left = x < width / 2;
    if (y < height / 2) {
        return left ? TopLeft : TopRight;
    }
    return left ? BottomLeft : BottomRight;
}

// The defaulted comparison lets a whole menu be checked as one vector, so a missing, extra or
// misplaced item fails along with a wrong text or shortcut.
struct MenuEntry {
    QString text;
    QString shortcut;
    bool operator==(const MenuEntry&) const = default;
};

// GoogleTest finds this by the argument's type and prints both lists readably when a comparison
// fails.
void PrintTo(const MenuEntry& e, std::ostream* os) {
    *os << e.text.toStdString() << " [" << e.shortcut.toStdString() << "]";
}

// A separator has no text worth comparing, so it is entered as "-"; its shortcut comes out empty,
// which makes the expected entry {"-", ""}.
std::vector<MenuEntry> Entries(const QList<QAction*>& actions) {
    std::vector<MenuEntry> entries;
    for (const QAction* action : actions) {
        entries.push_back({action->isSeparator() ? QStringLiteral("-") : action->text(),
                           action->shortcut().toString()});
    }
    return entries;
}

// Calls onShow with each busy box as it shows, while it lives.
class BusyBoxWatch : public QObject {
public:
    // A filter on the application object sees the events of the widgets without knowing them
    // beforehand, which is needed here because the box is created inside the command under test.
    explicit BusyBoxWatch(std::function<void(TBusyBox*)> onShow) : FOnShow(std::move(onShow)) {
        qApp->installEventFilter(this);
    }
    // Taken off while FOnShow still exists: members are destroyed after this body has run, and an
    // event arriving between would call a dead function.
    ~BusyBoxWatch() override { qApp->removeEventFilter(this); }

protected:
    // Runs before the box itself handles its Show event, so a callback that wants to click or
    // press keys has to put that off to a later turn of the event loop, as the tests do with a
    // zero timer.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast gives null for objects of other classes, and that is tested before the event
        // type is looked at.
        if (auto* shown = qobject_cast<TBusyBox*>(watched);
            shown != nullptr && event->type() == QEvent::Show) {
            FOnShow(shown);
        }
        // False passes the event on; true would swallow it and the box would not get its own Show
        // event.
        return false;
    }

private:
    std::function<void(TBusyBox*)> FOnShow;
};

} // namespace

class MainWindowTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can count on a folder
    // that exists and a window that is shown and active.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window.show();
        window.activateWindow();
        // Key presses for shortcuts are meant for the active window, and activation comes from the
        // window system some time after it is asked for.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QObject::connect(window.PreviewBox, &TPaintBoxEx::paint, [this] { ++paints; });
    }

    // A wrong name is recorded as a failure and null is returned, since the ASSERT macros can end
    // only functions that return nothing. Callers use the result straight away, so renaming an
    // action in the window means renaming it here.
    QAction* Action(const char* name) const {
        auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    // Both the class and the object name must match: a widget of the right name but another class
    // is reported as missing.
    template <class W> W* Child(const char* name) const {
        auto* widget = window.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // A 24-bit picture, 4 x 2 unless told otherwise.
    QString Picture(const QString& name, int width = 4, int height = 2,
                    FREE_IMAGE_FORMAT format = FIF_BMP) const {
        // The name may lead into a subfolder, as "sub/photo.png" does in one test; that folder has
        // to be made first.
        const QString path = dir.filePath(name);
        // The drawing function takes the size by value and colours each pixel by its quadrant.
        // With the usual 4 x 2, each quadrant is 2 pixels wide and 1 high, so its edges fall
        // exactly in the middle when it is stretched.
        EXPECT_TRUE(WriteImage(
            path, width, height, [=](int x, int y) { return Quadrant(x, y, width, height); },
            format));
        return path;
    }

    // Runs a command the way a person would: the key, then the modal windows it opens.
    void Command(QKeySequence keys, std::vector<ModalScript::Step> steps) {
        // A closed dialog may leave no window active; a person would click the window.
        window.activateWindow();
        // This ends Command, not the test that called it; the failure is recorded and the caller
        // goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Set up before the key is sent: the dialogs open and are answered while keySequence is
        // still running, and the two checks after it expect the steps to be over by then.
        ModalScript script(std::move(steps));
        QTest::keySequence(&window, keys);
        // Both directions are checked: a step left over means a window did not open, and an
        // unexpected one means a window opened for which there was no step.
        EXPECT_TRUE(script.Done()) << "a modal window that should have opened did not";
        EXPECT_EQ(script.Unexpected(), 0) << "a modal window opened that should not have";
    }
    // Opens the file as a person would, and waits until it is read.
    void Open(const QString& path) {
        // The dialog closing only starts the read. Without the wait, the checks that follow would
        // look at the pane before the image is there. The wait also ends when the open fails, so
        // tests may pass damaged files.
        Command(QKeySequence::fromString("Ctrl+O"), {TypeIntoFileDialog(path)});
        WaitForOpen(window);
    }

    // What the screen shows of the left pane once pending repaints are done.
    QImage Pane() {
        // A repaint asked for is an event waiting to be handled.
        QCoreApplication::processEvents();
        // grabWindow takes its position relative to the window, so the pane's corner is mapped
        // into the window first. Grabbing from the screen shows what was really painted, stale
        // pixels included, where QWidget::grab would paint the widget afresh.
        const QPoint at = window.PreviewBox->mapTo(&window, QPoint(0, 0));
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), window.PreviewBox->width(),
                         window.PreviewBox->height())
            .toImage();
    }

    // The pane shows the whole picture stretched over all of it.
    void ExpectStretchedPicture(const QImage& pane) {
        // The grab counts device pixels and the widget logical ones, so they agree at a device
        // pixel ratio of 1. The size must be right before the points below are worked out from it.
        ASSERT_EQ(pane.size(), window.PreviewBox->size());
        const int w = pane.width(), h = pane.height();
        // The corners show that no edge is left bare, the quarter points that the quadrants are
        // the right way round, and the two points at the centre that the border lies exactly in
        // the middle. In a 10 x 6 pane those two are (4, 2), still top left, and (5, 3), already
        // bottom right.
        for (const QPoint p :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1),
              QPoint(w / 4, h / 4), QPoint(3 * w / 4, 3 * h / 4), QPoint(w / 2 - 1, h / 2 - 1),
              QPoint(w / 2, h / 2)}) {
            // The comparison is exact, so a stretch that blends neighbouring colours fails at the
            // two centre points.
            EXPECT_EQ(pane.pixelColor(p), Quadrant(p.x(), p.y(), w, h))
                << "at " << p.x() << "," << p.y() << " of " << w << "x" << h;
        }
    }
    // The empty pane's first screen: a hint in the text colour, centred, and the panel's
    // plain colour everywhere else, so no old pixels. Returns where the hint is.
    QRect ExpectFirstScreen(const QImage& pane) {
        // An EXPECT, as this method returns a value and cannot use ASSERT; the loops below take
        // their limits from the grab, so a wrong size does not send them outside it.
        EXPECT_EQ(pane.size(), window.PreviewBox->size());
        // The colours are read from the window's palette, not written as constants, so the check
        // holds under whatever theme the machine has.
        const QRgb plain = window.palette().color(QPalette::Window).rgb();
        const QRgb text = window.palette().color(QPalette::WindowText).rgb();
        QRect hint;
        int inTextColour = 0;
        for (int y = 0; y < pane.height(); ++y) {
            for (int x = 0; x < pane.width(); ++x) {
                const QRgb pixel = pane.pixel(x, y);
                if (pixel != plain) {
                    // A null rectangle joined with a pixel's becomes that pixel's, so the box
                    // grows from the first pixel that is not plain. Blended pixels at the edges of
                    // letters count too, and so does a leftover of an old picture, which would
                    // push the box off centre.
                    hint |= QRect(x, y, 1, 1);
                }
                // Smoothed letters are mostly of mixed colours, so it is enough that some pixels
                // have the pure text colour.
                inTextColour += pixel == text ? 1 : 0;
            }
        }
        EXPECT_GT(inTextColour, 0) << "no hint in the text colour";
        // With no hint the margins below mean nothing: a null rectangle has its right edge at -1
        // and would add more failures to the one already told.
        if (hint.isNull()) {
            return hint;
        }
        // Centred, to within the pixel that an odd leftover puts on one side.
        EXPECT_NEAR(hint.left(), pane.width() - 1 - hint.right(), 1) << "not centred across";
        // Compares the free rows above and below. With 100 rows and a hint from 20 to 78, there
        // are 20 above and 100 - 1 - 78 = 21 below, which is within the 1 allowed.
        EXPECT_NEAR(hint.top(), pane.height() - 1 - hint.bottom(), 1) << "not centred down";
        // A hint that starts at the very edge has probably been cut off there; being centred alone
        // would not show that.
        EXPECT_GT(hint.left(), 0);
        EXPECT_GT(hint.top(), 0);
        return hint;
    }

    // For tests that leave the right pane empty: To FreeBitmap is expected to be disabled whatever
    // the argument. Tests that fill the right pane check the two actions themselves.
    void ExpectCopyState(bool toBitmap32) {
        EXPECT_EQ(Action("miToBitmap32")->isEnabled(), toBitmap32);
        EXPECT_FALSE(Action("miToFreeBitmap")->isEnabled());
    }

    QTemporaryDir dir;
    TTestForm1 window;
    int paints = 0;
};

// The numbers here are the design itself. A change of layout that is meant has to be made here as
// well.
TEST_F(MainWindowTest, StartsWithTheDesignedLayout) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pixmeld Demo"));
    EXPECT_EQ(window.pos(), QPoint(192, 140));
    EXPECT_EQ(window.size(), QSize(596, 346));
    // The expected family depends on the machine: Tahoma where it is installed, otherwise the
    // general system font. The size of 8 points is expected either way.
    const QString family = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                               ? QStringLiteral("Tahoma")
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    EXPECT_EQ(window.font().family(), family);
    EXPECT_EQ(window.font().pointSize(), 8);

    // The spaces before and after the words are part of the texts, so they are compared along with
    // them.
    struct LabelCase {
        const char* name;
        QString text;
        Qt::Alignment horizontal;
    };
    for (const LabelCase& c : {LabelCase{"Label1", "   FreeBitmap Preview", Qt::AlignLeft},
                               LabelCase{"Label2", "Bitmap32 Preview   ", Qt::AlignRight}}) {
        auto* label = Child<QLabel>(c.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.text);
        EXPECT_TRUE(label->font().bold()) << c.name;
        EXPECT_EQ(label->font().family(), family) << c.name;
        EXPECT_EQ(label->font().pointSize(), 8) << c.name;
        EXPECT_EQ(label->height(), 25) << c.name;
        // The alignment is one set of flags, so the masks take it apart and each direction is
        // compared by itself.
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, c.horizontal) << c.name;
        EXPECT_EQ(label->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter) << c.name;
    }

    auto* splitter = Child<QSplitter>("Splitter1");
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->handleWidth(), 3);
    // Opaque resizing moves the panes while the handle is dragged instead of on release; a later
    // test drags the handle and relies on it.
    EXPECT_TRUE(splitter->opaqueResize());
    // A raised bevel: light on the left, the face between, dark on the right.
    const QImage bar = splitter->handle(1)->grab(splitter->handle(1)->contentsRect()).toImage();
    // The checks below read columns 0 to 2, so a bar of another width ends the test here.
    ASSERT_EQ(bar.width(), 3);
    // Half way down, away from whatever the bevel does at its two ends.
    const int middle = bar.height() / 2;
    EXPECT_EQ(bar.pixel(0, middle), window.palette().color(QPalette::Light).rgb());
    EXPECT_EQ(bar.pixel(1, middle), window.palette().color(QPalette::Button).rgb());
    EXPECT_EQ(bar.pixel(2, middle), window.palette().color(QPalette::Dark).rgb());
    // The left panel's 281 pixels and the handle's 3 put the right panel at 284, and it takes the
    // remaining 596 - 284 = 312.
    EXPECT_EQ(Child<QFrame>("pnlLeft")->width(), 281);
    EXPECT_EQ(Child<QFrame>("Panel1")->x(), 284);
    EXPECT_EQ(Child<QFrame>("Panel1")->width(), 596 - 284);

    for (const char* name : {"pnlFreeBtmap", "Panel2"}) {
        auto* panel = Child<QFrame>(name);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->frameShape(), QFrame::Panel) << name;
        EXPECT_EQ(panel->frameShadow(), QFrame::Sunken) << name;
        EXPECT_EQ(panel->lineWidth(), 1) << name;
    }

    // The preview fills its panel inside the bevel, and nothing paints beneath it.
    auto* panel = Child<QFrame>("pnlFreeBtmap");
    // Checked before the geometry: a widget's geometry is in its parent's coordinates, so it can
    // be compared with the panel's contents only if the panel is the parent.
    EXPECT_EQ(window.PreviewBox->parentWidget(), panel);
    EXPECT_EQ(window.PreviewBox->geometry(), panel->contentsRect());
    // With this attribute Qt does not clear the widget before a paint, so the pane must fill its
    // whole area itself, also when it has no image. The test of the empty pane checks that no old
    // pixels are left.
    EXPECT_TRUE(window.PreviewBox->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(window.PreviewBox->autoFillBackground());
}

TEST_F(MainWindowTest, MenusInTheirOrderWithShortcuts) {
    auto* bar = Child<QMenuBar>("MainMenu");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(window.menuBar(), bar);
    EXPECT_EQ(Entries(bar->actions()), (std::vector<MenuEntry>{{"&File", ""},
                                                               {"&Copy", ""},
                                                               {"&Page", ""},
                                                               {"Clear FreeBitmap", ""},
                                                               {"Clear Bitmap32", ""}}));
    EXPECT_EQ(Entries(Child<QMenu>("miFile")->actions()),
              (std::vector<MenuEntry>{
                  {"&Open...", "Ctrl+O"}, {"&Save...", "Ctrl+S"}, {"-", ""}, {"E&xit", "Alt+X"}}));
    EXPECT_EQ(Entries(Child<QMenu>("Copy1")->actions()),
              (std::vector<MenuEntry>{{"To Bitmap32", ""}, {"To FreeBitmap", ""}}));
    EXPECT_EQ(Entries(Child<QMenu>("miPage")->actions()),
              (std::vector<MenuEntry>{{"&Next Page", "PgDown"},
                                      {"&Previous Page", "PgUp"},
                                      {"&First Page", "Home"},
                                      {"&Last Page", "End"}}));
    EXPECT_EQ(bar->actions().at(3), Action("miClearFreeBitmap"));
    EXPECT_EQ(bar->actions().at(4), Action("miClearBitmap32"));

    ExpectCopyState(false);
    for (const char* name : {"Open1", "Save1", "Exit1", "miClearFreeBitmap", "miClearBitmap32"}) {
        EXPECT_TRUE(Action(name)->isEnabled()) << name;
    }
    // No image, no pages.
    for (const char* name : {"miNextPage", "miPreviousPage", "miFirstPage", "miLastPage"}) {
        EXPECT_FALSE(Action(name)->isEnabled()) << name;
    }
}

TEST_F(MainWindowTest, OpenedPictureIsStretchedOverThePane) {
    const QString path = Picture(QStringLiteral("quadrants.bmp"));
    // The pane shows the busy cursor while the file is read, and nothing else is blocked.
    const TNotifyEvent changed = window.FreeBmp->OnChange;
    Qt::CursorShape cursorDuringLoad = Qt::ArrowCursor;
    // Wraps the window's own handler and calls it after noting the cursor, so the window still
    // reacts to the change. The handler runs when the new image is put in, which shows that the
    // busy cursor lasts until then.
    window.FreeBmp->OnChange = [&, changed](TFreeObject* sender) {
        cursorDuringLoad = window.PreviewBox->cursor().shape();
        changed(sender);
    };
    Open(path);
    // Put back before the test ends: the wrapper refers to a local variable, and the window
    // outlives this function.
    window.FreeBmp->OnChange = changed;
    EXPECT_EQ(cursorDuringLoad, Qt::BusyCursor);
    EXPECT_EQ(window.PreviewBox->cursor().shape(), Qt::ArrowCursor);
    // The busy cursor belongs to the pane alone; an override cursor would show over the whole
    // application.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ExpectCopyState(true);
    ExpectStretchedPicture(Pane());

    // Both width and height change, so the picture has to be stretched anew in both directions.
    window.resize(900, 420);
    EXPECT_EQ(Child<QFrame>("pnlLeft")->width(), 281); // the right pane takes the growth
    ExpectStretchedPicture(Pane());

    // Dragging the splitter: the pane follows the mouse, not just the release.
    QSplitterHandle* handle = Child<QSplitter>("Splitter1")->handle(1);
    const int leftBefore = Child<QFrame>("pnlLeft")->width();
    // Taken from the contents and not the whole handle, which may be wider than the visible bar.
    const QPoint grip = handle->contentsRect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // The button is still down when the width and the picture are checked below; the release comes
    // after them.
    QTest::mouseMove(handle, grip + QPoint(150, 0));
    // Qt places the bar to within the pixel it widens the handle by for grabbing.
    EXPECT_NEAR(Child<QFrame>("pnlLeft")->width(), leftBefore + 150, 1);
    ExpectStretchedPicture(Pane());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(150, 0));
}

TEST_F(MainWindowTest, EmptyPaneShowsTheFirstScreenNeverOldPixels) {
    // Kept as the reference: after each clear the hint must come back in exactly this place and
    // size.
    const QRect hint = ExpectFirstScreen(Pane());
    const int line = window.PreviewBox->fontMetrics().height();
    EXPECT_LE(hint.height(), line) << "the hint should take one line in a pane this wide";
    // A hint of one line that is more than ten line heights wide is a run of words, long enough to
    // need wrapping when the pane is made narrow below.
    EXPECT_GT(hint.width(), 10 * line);
    Action("miClearFreeBitmap")->trigger(); // nothing to clear: nothing changes
    EXPECT_EQ(ExpectFirstScreen(Pane()), hint);
    ExpectCopyState(false);

    Open(Picture(QStringLiteral("quadrants.bmp")));
    ExpectStretchedPicture(Pane());

    Action("miClearFreeBitmap")->trigger();
    // A pixel of the old picture left behind would count as part of the hint and make its box
    // larger than before.
    EXPECT_EQ(ExpectFirstScreen(Pane()), hint);
    ExpectCopyState(false);

    // A narrow pane wraps the hint within it.
    QSplitterHandle* handle = Child<QSplitter>("Splitter1")->handle(1);
    const QPoint grip = handle->contentsRect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // Moves the handle 200 pixels to the left, which leaves the left panel about 81 of its 281.
    QTest::mouseMove(handle, grip - QPoint(200, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(200, 0));
    // The pane must be narrower than the hint was on one line, or there would be nothing to wrap.
    ASSERT_LT(window.PreviewBox->width(), hint.width());
    // ExpectFirstScreen also demands free space at the left and the top, so a hint that is cut off
    // instead of wrapped fails there.
    const QRect wrapped = ExpectFirstScreen(Pane());
    EXPECT_GT(wrapped.height(), line) << "not wrapped";
}

TEST_F(MainWindowTest, CancelledOpenChangesNothing) {
    Open(Picture(QStringLiteral("quadrants.bmp")));
    // Sent through Command and not Open, since a cancelled dialog starts no read to wait for.
    Command(QKeySequence::fromString("Ctrl+O"), {PressEscape()});
    ExpectCopyState(true);
    ExpectStretchedPicture(Pane());
}

// One save and its outcome. A case with a written file expects no reason and the other way round;
// with both empty, as when nothing is loaded, the save must make no file and show no message.
struct SaveCase {
    const char* label;
    bool loaded;
    FREE_IMAGE_FORMAT chosenType; // chosen in the type list first, or FIF_UNKNOWN for none
    QString typed;                // or empty to take the name the dialog proposes
    QString written;              // the file that must then exist, or empty for none
    QString reason;               // for "Can't save", or empty when it must not show
};

// Prints the case by its label; without this GoogleTest would show the bytes of the structure.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.label;
}

// The type list's entry for a format's first extension.
QString SaveEntry(FREE_IMAGE_FORMAT format) {
    // The list is parted by commas, and the first entry is put in capitals: "tif,tiff" gives
    // "TIF".
    const QString extension =
        QString::fromLatin1(FreeImage_GetFIFExtensionList(format)).section(u',', 0, 0).toUpper();
    return QString::fromLatin1(FreeImage_GetFIFDescription(format)) + " (" + extension + ")";
}

class SaveTest : public MainWindowTest, public testing::WithParamInterface<SaveCase> {};

// The dialogs are played by one step for the file dialog and, where a refusal is expected, a
// second for the message. Then the folder's whole listing is compared, so that a file written by
// mistake shows as well as one that is missing.
TEST_P(SaveTest, WritesTheImageOrSaysWhyItCannot) {
    const SaveCase& c = GetParam();
    if (c.loaded) {
        Open(Picture(QStringLiteral("quadrants.bmp")));
    }
    const bool refused = !c.reason.isEmpty();
    QString message, reason, title;
    int boxWidth = 0;
    bool cursorRestoredForMessage = false;
    // The type is chosen before the name is typed. For "viafilter" the extension then has to come
    // from the type, and for "photo.tif" the typed one has to win over PNG.
    std::vector<ModalScript::Step> steps{[&](QWidget* modal) {
        if (c.chosenType != FIF_UNKNOWN) {
            ChooseFileType(qobject_cast<QFileDialog*>(modal), SaveEntry(c.chosenType));
        }
        // Return in the untouched name field accepts what the dialog proposes, here the opened
        // file's base name in the chosen type: quadrants.png.
        if (c.typed.isEmpty()) {
            QTest::keyClick(modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")),
                            Qt::Key_Return);
        } else {
            // TypeIntoFileDialog makes a step; it is called at once on the dialog this step was
            // given.
            TypeIntoFileDialog(dir.filePath(c.typed))(modal);
        }
    }};
    // Added only for a refusal: Command reports a step that did not run, so a step for a box that
    // should not open would fail the good cases.
    if (refused) {
        steps.push_back([&](QWidget* modal) {
            // Read while the message is open: a wait cursor left over from the save would make the
            // box look as if it could not be clicked.
            cursorRestoredForMessage = QGuiApplication::overrideCursor() == nullptr;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                EXPECT_EQ(box->buttons().size(), 1);
                reason = box->informativeText();
                title = box->windowTitle();
                boxWidth = box->width();
            }
            // Comes last because it answers the box, whose texts and size have to be read first.
            AnswerMessageBox(&message, QMessageBox::Ok)(modal);
        });
    }
    Command(QKeySequence::fromString("Ctrl+S"), steps);

    EXPECT_EQ(message, refused ? QStringLiteral("Can't save") : QString());
    EXPECT_EQ(reason, c.reason);
    if (refused) {
        // Room for the title in a window manager's bold title font, and for the title
        // bar's buttons beside it.
        EXPECT_EQ(title, window.windowTitle());
        QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        titleFont.setBold(true);
        // Asks for the title's width in bold plus 100 pixels.
        EXPECT_GE(boxWidth, QFontMetrics(titleFont).horizontalAdvance(title) + 100);
    }
    // The flag is set only inside the message step, so where no message is expected it must still
    // be false.
    EXPECT_EQ(cursorRestoredForMessage, refused);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    QStringList expected{QStringLiteral("quadrants.bmp")};
    // Without a loaded image no picture was written to the folder at the start, so the folder
    // should be empty.
    if (!c.loaded) {
        expected.clear();
    }
    if (!c.written.isEmpty()) {
        expected.append(c.written);
        const QByteArray path = QFile::encodeName(dir.filePath(c.written));
        // The format is told from the file's content and then compared with the one its name
        // stands for, which catches a file that has the right extension but was written in another
        // format.
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.constData(), 0);
        EXPECT_EQ(format, FreeImage_GetFIFFromFilename(path.constData()));
        // The image is unloaded however the function is left, also when an ASSERT below returns
        // early; a null result is not passed to FreeImage_Unload.
        const std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> image(
            FreeImage_Load(format, path.constData(), 0), &FreeImage_Unload);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(image.get()), 4u);
        EXPECT_EQ(FreeImage_GetHeight(image.get()), 2u);
    }
    // The written name was put at the end, but the listing is in order of names: "out.png" has to
    // come before "quadrants.bmp".
    expected.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
}

// The opened picture has 24 bits a pixel. GIF holds at most 8, which makes it the format that has
// to be refused.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveTest,
    testing::Values(
        SaveCase{"nothing loaded", false, FIF_UNKNOWN, "out.bmp", "", ""},
        SaveCase{"default extension", true, FIF_UNKNOWN, "out", "out.bmp", ""},
        SaveCase{"extension of the chosen type", true, FIF_PNG, "viafilter", "viafilter.png", ""},
        SaveCase{"typed extension over the chosen type", true, FIF_PNG, "photo.tif", "photo.tif",
                 ""},
        SaveCase{"proposed name in the chosen type", true, FIF_PNG, "", "quadrants.png", ""},
        SaveCase{"format from extension", true, FIF_UNKNOWN, "out.png", "out.png", ""},
        SaveCase{"format that cannot take 24 bits", true, FIF_UNKNOWN, "out.gif", "",
                 "GIF cannot store 24-bit images"}));

// A button and a key reach the box by different ways, so each has its own run of the same test.
enum class TCancelBy { Button, Escape };

class CancelledSaveTest : public MainWindowTest, public testing::WithParamInterface<TCancelBy> {};

// A save caught midway, by a writer that writes its first bytes and then never ends, shows
// a window-modal box titled with the program's name; Cancel or Esc there ends it: the
// writer is killed, the file it was to replace is as it was, byte for byte, no file is left
// behind, no "Can't save" shows, and the status bar says the file was not saved.
TEST_P(CancelledSaveTest, LeavesTheOldFileByteForByteAndNothingBehind) {
    Open(Picture(QStringLiteral("quadrants.bmp"), 300, 200));
    FIBITMAP* image = window.FreeBmp->Image();
    const QString target = dir.filePath(QStringLiteral("kept.png"));
    ASSERT_TRUE(WriteImage(
        target, 5, 3, [](int x, int y) { return QColor(x * 50, y * 80, 10); }, FIF_PNG));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    window.UseSaver(PIXMELD_STAND_IN_SAVER);
    QPointer<TBusyBox> box;
    bool modal = false, acted = false;
    QString title;
    QStringList filesMidway;
    int saverMidway = -1;
    // The writer's first line, in the file it writes beside the target, names it.
    const auto writerMidway = [&] {
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            QFile written(dir.filePath(name));
            if (filesBefore.contains(name) || !written.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray line = written.readLine();
            if (line.startsWith("pid ") && line.endsWith('\n')) {
                return line.mid(4).trimmed().toInt();
            }
        }
        return -1;
    };
    QString replace;
    {
        const BusyBoxWatch watch([&](TBusyBox* shown) {
            box = shown;
            QTimer::singleShot(0, shown, [&] {
                // The writer never ends, so it is midway once it has written.
                acted = QTest::qWaitFor([&] { return (saverMidway = writerMidway()) > 0; }, 60000);
                modal = box->windowModality() == Qt::WindowModal;
                title = box->windowTitle();
                filesMidway = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
                if (GetParam() == TCancelBy::Button) {
                    QTest::mouseClick(box->CancelButton(), Qt::LeftButton);
                } else {
                    QTest::keyClick(box, Qt::Key_Escape);
                }
            });
        });
        Command(QKeySequence::fromString("Ctrl+S"),
                {TypeIntoFileDialog(target), AnswerMessageBox(&replace, QMessageBox::Yes)});
    }

    ASSERT_TRUE(acted);
    EXPECT_TRUE(modal);
    EXPECT_EQ(title, QStringLiteral("Pixmeld Demo"));
    // Midway: the writer had written into a file of its own beside the target.
    EXPECT_EQ(filesMidway.size(), filesBefore.size() + 1) << filesMidway.join(u' ').toStdString();
    ASSERT_GT(saverMidway, 0);
    EXPECT_NE(::kill(saverMidway, 0), 0) << "the writer still runs";

    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("kept.png: not saved, cancelled"));
    EXPECT_EQ(window.FreeBmp->Image(), image);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The next save, by the real writer, is whole.
    window.UseSaver(SaverExecutable());
    Command(QKeySequence::fromString("Ctrl+S"),
            {TypeIntoFileDialog(target), AnswerMessageBox(&replace, QMessageBox::Yes)});
    const std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> saved(
        FreeImage_Load(FIF_PNG, QFile::encodeName(target).constData(), 0), &FreeImage_Unload);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(saved.get()), 300u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelledSaveTest,
                         testing::Values(TCancelBy::Button, TCancelBy::Escape),
                         [](const auto& info) {
                             return info.param == TCancelBy::Button ? "Button" : "Escape";
                         });

// The dialogs offer the registry's formats: one open entry per readable format after
// "All supported formats", one save entry per extension of each writable format.
TEST_F(MainWindowTest, DialogsOfferFreeImagesFormats) {
    int readable = 0, extensions = 0;
    // Starts at -1, which is FIF_UNKNOWN; FreeImage says no to both questions for it, so it adds
    // nothing to either count.
    for (int id = -1; id < FreeImage_GetFIFCount(); ++id) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(id);
        readable += FreeImage_FIFSupportsReading(format) ? 1 : 0;
        if (FreeImage_FIFSupportsWriting(format)) {
            // Counts extensions and not formats: a list of "tif,tiff" adds two entries to the save
            // dialog.
            extensions +=
                QString::fromLatin1(FreeImage_GetFIFExtensionList(format)).split(u',').size();
        }
    }
    // With an empty registry the comparisons below could agree on next to nothing.
    ASSERT_GT(readable, 10);

    QString openTitle, saveTitle;
    int openEntries = 0, saveEntries = 0;
    QStringList openLabels, saveLabels;
    // Makes a step that notes a dialog's title and types and then closes it. The inner function
    // copies the pointers, since the parameters are gone by the time the step runs.
    auto look = [](QString* title, int* count, QStringList* labels) {
        return [=](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            *title = dialog->windowTitle();
            *count = static_cast<int>(dialog->nameFilters().size());
            // "fileTypeCombo" is the name inside Qt's own file dialog, so the test needs that
            // dialog and not the platform's. Its texts are what a person sees, which may differ
            // from the name filters counted above.
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            // Without a combo box the labels stay empty, and the check after the dialogs reports
            // it.
            for (int i = 0; combo != nullptr && i < combo->count(); ++i) {
                labels->append(combo->itemText(i));
            }
            // The dialog has to be closed within the step, or the call that opened it would not
            // return.
            QTest::keyClick(modal, Qt::Key_Escape);
        };
    };
    Command(QKeySequence::fromString("Ctrl+O"), {look(&openTitle, &openEntries, &openLabels)});
    // Nothing is loaded in this test: the Save dialog opens all the same and offers its full list.
    Command(QKeySequence::fromString("Ctrl+S"), {look(&saveTitle, &saveEntries, &saveLabels)});

    EXPECT_EQ(openTitle, QStringLiteral("Open File..."));
    // The 1 is the entry "All supported formats" at the head of the list.
    EXPECT_EQ(openEntries, 1 + readable);
    ASSERT_FALSE(openLabels.isEmpty());
    EXPECT_EQ(openLabels.first(), QStringLiteral("All supported formats"));
    for (const FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_WEBP, FIF_EXR}) {
        // Builds the label as the list shows it: the description without outer spaces, directly
        // followed by the pattern in brackets.
        EXPECT_TRUE(
            openLabels.contains(QString::fromLatin1(FreeImage_GetFIFDescription(format)).trimmed() +
                                "(" + QString::fromStdString(ExtensionPattern(format)) + ")"))
            << FreeImage_GetFormatFromFIF(format);
    }

    EXPECT_EQ(saveTitle, QStringLiteral("Save file..."));
    EXPECT_EQ(saveEntries, extensions);
    // JPEG is not the first extension FreeImage lists for its format, so this also shows that the
    // later ones get entries of their own.
    for (const auto& [format, extension] :
         {std::pair{FIF_JPEG, "JPEG"}, std::pair{FIF_WEBP, "WEBP"}, std::pair{FIF_EXR, "EXR"}}) {
        EXPECT_TRUE(saveLabels.contains(QString::fromLatin1(FreeImage_GetFIFDescription(format)) +
                                        " (" + extension + ")"))
            << extension;
    }
}

// Both dialogs start in the folder of the current image, else in Pictures, else at home.
class StartFolderTest : public MainWindowTest {
protected:
    // The window was built before HOME changes, so the test holds only if the start folder is
    // worked out when a dialog opens, not when the window is made.
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(home.isValid());
        savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // Pictures is then home's, unless the user's folders say otherwise.
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        // qgetenv returns an empty value both for a variable that is empty and for one that is not
        // set, so this is needed to restore the right one of the two.
        hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        // Qt looks for the user's folder settings under this variable, or under .config in the
        // home folder if it is not set. The temporary home has no such settings.
        qunsetenv("XDG_CONFIG_HOME");
    }
    // The environment belongs to the whole process, so without this the tests that run later would
    // look for their home in a folder that has been removed.
    void TearDown() override {
        qputenv("HOME", savedHome);
        if (hadConfig) {
            qputenv("XDG_CONFIG_HOME", savedConfig);
        }
        MainWindowTest::TearDown();
    }

    struct Start {
        QString open;
        QString save;
        QString proposed; // the name the Save dialog offers
        bool operator==(const Start&) const = default;
    };
    friend void PrintTo(const Start& s, std::ostream* os) {
        *os << "open in " << s.open.toStdString() << ", save in " << s.save.toStdString()
            << " as \"" << s.proposed.toStdString() << '"';
    }

    // Opens both dialogs, notes where they start and leaves them with Esc, so it can be called
    // again and again without changing the image or the folder.
    Start Starts() {
        Start start;
        const auto look = [](QString* folder, QString* name) {
            return [=](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                ASSERT_NE(dialog, nullptr);
                *folder = dialog->directory().absolutePath();
                *name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
                QTest::keyClick(modal, Qt::Key_Escape);
            };
        };
        QString openName;
        Command(QKeySequence::fromString("Ctrl+O"), {look(&start.open, &openName)});
        // The Open dialog has no name to propose, whatever is loaded.
        EXPECT_EQ(openName, QString());
        Command(QKeySequence::fromString("Ctrl+S"), {look(&start.save, &start.proposed)});
        return start;
    }

    QTemporaryDir home;
    QByteArray savedHome;
    QByteArray savedConfig;
    bool hadConfig = false;
};

// One window goes through the whole chain, and the folders change between the calls, so an answer
// remembered from an earlier dialog would fail.
TEST_F(StartFolderTest, TheImagesFolderElsePicturesElseHome) {
    EXPECT_EQ(Starts(), (Start{home.path(), home.path(), ""}));

    // Pictures is made only now: the first call had to fall back to the home folder because it was
    // not there.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Pictures")));
    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    EXPECT_EQ(Starts(), (Start{pictures, pictures, ""}));

    // The current file's base name, in the type the list starts on.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    Open(Picture(QStringLiteral("sub/photo.png"), 4, 2, FIF_PNG));
    const QString sub = dir.filePath(QStringLiteral("sub"));
    EXPECT_EQ(Starts(), (Start{sub, sub, "photo.bmp"}));

    // An image copied back from the bitmap is saved, most likely, beside its file.
    Action("miToBitmap32")->trigger();
    Action("miToFreeBitmap")->trigger();
    // The folder of the file is kept, but the copied image came from no file, so no name is
    // proposed.
    EXPECT_EQ(Starts(), (Start{sub, sub, ""}));

    // Clearing the image also forgets its folder, and the dialogs go back to Pictures.
    Action("miClearFreeBitmap")->trigger();
    EXPECT_EQ(Starts(), (Start{pictures, pictures, ""}));
}

// As main starts the program: "pixmeld-demo FILE" opens FILE, named from the working
// folder; without one the window starts empty. The window shows the program's own icon.
TEST(StartTest, TheCommandLinesFileOpensInTheWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString path = dir.filePath(QStringLiteral("sub/photo one.png"));
    ASSERT_TRUE(WriteImage(
        path, 4, 2, [](int x, int y) { return Quadrant(x, y, 4, 2); }, FIF_PNG));
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    SetUpApplication();
    const std::unique_ptr<TForm1> opened =
        StartProgram({QStringLiteral("pixmeld-demo"), QStringLiteral("sub/photo one.png")});
    const std::unique_ptr<TForm1> empty = StartProgram({QStringLiteral("pixmeld-demo")});
    // One image at a time: the first opens, and the window says the others did not.
    const std::unique_ptr<TForm1> first =
        StartProgram({QStringLiteral("pixmeld-demo"), QStringLiteral("sub/photo one.png"),
                      QStringLiteral("b.png"), QStringLiteral("c.png")});
    QDir::setCurrent(working);
    WaitForOpen(*opened);
    WaitForOpen(*first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("photo one.png - Pixmeld Demo"));
    EXPECT_EQ(first->statusBar()->currentMessage(),
              QStringLiteral("One image is shown at a time: photo one.png opened, 2 more not"));

    ASSERT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("photo one.png - Pixmeld Demo"));
    ASSERT_TRUE(opened->FreeBmp->IsValid());
    EXPECT_EQ(FreeImage_GetWidth(opened->FreeBmp->Image()), 4u);
    // Its words are those of the file (StatusBarAndCaptionTellWhatThePanesHold has them whole).
    const QString words = opened->findChild<QLabel*>(QStringLiteral("FreeBitmapInfo"))->text();
    EXPECT_TRUE(words.startsWith(QStringLiteral("PNG · ")) &&
                words.endsWith(QStringLiteral(" · photo one.png")))
        << words.toStdString();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->windowTitle(), QStringLiteral("Pixmeld Demo"));
    EXPECT_FALSE(empty->FreeBmp->IsValid());

    // The icon is drawn from the program's own copy of it: the picture in its left pane.
    const QImage icon = opened->windowIcon().pixmap(64, 64).toImage();
    ASSERT_EQ(icon.size(), QSize(64, 64)) << "no icon";
    EXPECT_EQ(icon.pixelColor(8, 16), QColor(0x8c, 0xc8, 0xf2));
}

TEST_F(MainWindowTest, DroppedFileOpensAsFileOpenDoes) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Picture(QStringLiteral("dropped.bmp")))});
    // The events go to the window and not to the pane, so the position has to be in the window's
    // coordinates.
    const QPoint at = window.PreviewBox->mapTo(&window, window.PreviewBox->rect().center());
    QWindow* target = window.windowHandle();
    // Enter, move and drop come in the order of a real drag. Qt passes the drop on to the widget
    // that accepted the enter, so a drop sent alone would reach nobody.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The drop only starts the read, so the wait stands here just as it does in Open.
    WaitForOpen(window);

    EXPECT_TRUE(drop.isAccepted());
    ExpectCopyState(true);
    ExpectStretchedPicture(Pane());
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
    // Sent without Command: no dialog is expected, and the window is gone afterwards.
    QTest::keySequence(&window, QKeySequence::fromString("Alt+X"));
    EXPECT_FALSE(window.isVisible());
}

// The right pane and the commands between the panes.
class BitmapPaneTest : public MainWindowTest {
protected:
    // A quadrant picture of its own size; mirrored swaps left and right.
    struct Picture {
        QString name;
        int width = 0;
        int height = 0;
        bool mirrored = false;
        // Mirroring reads the column from the other end. In a mirrored picture 5 wide, column 3
        // reads 5 - 1 - 3 = 1 and so has the left colour, while column 0 reads 4 and has the right
        // one.
        QColor At(int x, int y) const {
            return Quadrant(mirrored ? width - 1 - x : x, y, width, height);
        }
    };

    TImgView32* View() const { return Child<TImgView32>("ImgView32"); }

    QString Write(const Picture& p) const {
        const QString path = dir.filePath(p.name);
        EXPECT_TRUE(WriteImage(
            path, p.width, p.height, [&p](int x, int y) { return p.At(x, y); }, FIF_BMP));
        return path;
    }

    // Chooses a menu item with the mouse: from the menu bar, or from the menu it is in.
    void Choose(const char* name) {
        // Real clicks are used, not trigger(), so a disabled item is shown to do nothing when a
        // person clicks it; the tests use that to check disabled commands.
        QAction* action = Action(name);
        QMenuBar* bar = window.menuBar();
        for (QAction* top : bar->actions()) {
            // A command that sits on the bar itself needs one click and opens no menu.
            if (top == action) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
                return;
            }
            // Null for the commands that sit on the bar, and those have been dealt with above.
            QMenu* menu = top->menu();
            if (menu == nullptr || !menu->actions().contains(action)) {
                continue;
            }
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
            // The menu is a window of its own, and the item's place in it is of use only once it
            // is on the screen.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << name;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            // A disabled item leaves its menu open, as it would for a person.
            if (menu->isVisible()) {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
            // Leaves with the menu closed, so that the next command's click does not land in a
            // menu still open.
            ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); })) << name;
            return;
        }
        ADD_FAILURE() << name << " is in no menu";
    }

    void Resize(QSize size) {
        window.resize(size);
        // Lets the layout and the view take in the new size before a test measures the viewport.
        QCoreApplication::processEvents();
        // A window manager may give another size than the one asked for, and the callers' pictures
        // are chosen to fit, or not to fit, exactly this one.
        ASSERT_EQ(window.size(), size);
    }

    QRgb Background() const { return View()->palette().color(QPalette::Window).rgb(); }

    // Pixels of the image unlike the picture's, whatever its bit depth; all of them when
    // the sizes differ.
    static int Mismatches(FIBITMAP* image, const Picture& p) {
        if (image == nullptr || FreeImage_GetWidth(image) != static_cast<unsigned>(p.width) ||
            FreeImage_GetHeight(image) != static_cast<unsigned>(p.height)) {
            // The whole pixel count is more than 0 for a real picture, so a comparison with 0
            // fails without reading outside the image. A null image is treated alike, and callers
            // may pass the result of a failed load.
            return p.width * p.height;
        }
        int wrong = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                // Starts black, which is none of the quadrants' colours: if FreeImage cannot read
                // the pixel, it counts as wrong.
                RGBQUAD quad{};
                // FreeImage counts rows from the bottom and the picture from the top: in a picture
                // 20 high, row 0 is FreeImage's row 19.
                FreeImage_GetPixelColor(image, x, p.height - 1 - y, &quad);
                // Only the three colours are compared. The alpha of a 32-bit copy is left out, so
                // it can match the 24-bit picture it came from.
                wrong += QColor(quad.rgbRed, quad.rgbGreen, quad.rgbBlue) != p.At(x, y) ? 1 : 0;
            }
        }
        return wrong;
    }

    // A null pointer means that the pane should be empty, so tables of steps can hold the expected
    // picture or nothing in one field.
    void ExpectLeftHolds(const Picture* p) {
        if (p == nullptr) {
            EXPECT_FALSE(window.FreeBmp->IsValid());
            return;
        }
        ASSERT_TRUE(window.FreeBmp->IsValid());
        EXPECT_EQ(Mismatches(window.FreeBmp->Image(), *p), 0)
            << "the left pane's image is not " << p->name.toStdString();
    }

    // The bitmap holds the picture, opaque, and the pane shows it centred, 1:1 when it fits
    // and otherwise shrunk to fit with its aspect ratio kept; or holds and shows nothing.
    void ExpectRightShows(const Picture* p) {
        TImgView32* view = View();
        ASSERT_NE(view, nullptr);
        const TBitmap32* bitmap = view->Bitmap();
        // The viewport is the area inside the view's frame, and the sizes and places worked out
        // below are relative to it.
        const QImage shot = view->viewport()->grab().toImage();
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(view->verticalScrollBar()->isVisible());
        if (p == nullptr) {
            EXPECT_TRUE(bitmap->Empty());
            EXPECT_TRUE(NonBackground(shot).isNull()) << "the empty pane shows pixels";
            return;
        }
        // The sizes are asserted first because the loop below finds pixels by the picture's width
        // and would read outside a smaller bitmap.
        ASSERT_EQ(bitmap->Width(), p->width);
        ASSERT_EQ(bitmap->Height(), p->height);
        int wrong = 0;
        for (int y = 0; y < p->height; ++y) {
            for (int x = 0; x < p->width; ++x) {
                // The bitmap's rows run from the top with no padding, so row y starts at y *
                // width, unlike FreeImage's rows in Mismatches.
                const TColor32 pixel = bitmap->Bits()[y * p->width + x];
                // All four bytes are compared, so a pixel of the right colour that is not fully
                // opaque counts as wrong.
                wrong += pixel != (p->At(x, y).rgb() | 0xFF000000u) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << "bitmap pixels unlike " << p->name.toStdString();

        const QSize vp = view->viewport()->size();
        QSize size(p->width, p->height);
        const bool fits = p->width <= vp.width() && p->height <= vp.height();
        if (!fits) {
            // The smaller ratio is the one at which both sides fit. For 1600 x 200 in a viewport
            // of 614 x 450 the ratios are 0.38375 and 2.25; the first gives 614 x 76.75, drawn as
            // 614 x 77.
            const double s = std::min(static_cast<double>(vp.width()) / p->width,
                                      static_cast<double>(vp.height()) / p->height);
            // Halves round to even.
            size = QSize(static_cast<int>(std::nearbyint(p->width * s)),
                         static_cast<int>(std::nearbyint(p->height * s)));
        }
        // An odd leftover pixel goes to the right or below: 77 rows in 450 leave 373, and 373 / 2
        // puts the top at 186.
        const QRect expected(
            QPoint((vp.width() - size.width()) / 2, (vp.height() - size.height()) / 2), size);
        // The view's own account of where it draws and the place found in the grabbed pixels are
        // checked separately, so one cannot cover for an error in the other.
        EXPECT_EQ(view->DrawnRect(), expected);
        EXPECT_EQ(NonBackground(shot), expected) << "where the grabbed pane has the picture";
        if (fits) {
            wrong = 0;
            for (int y = 0; y < p->height; ++y) {
                for (int x = 0; x < p->width; ++x) {
                    wrong += shot.pixel(expected.topLeft() + QPoint(x, y)) != p->At(x, y).rgb();
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels not shown 1:1";
            return;
        }
        // Well inside each quadrant, where linear sampling meets only one colour.
        for (const double fy : {0.25, 0.75}) {
            for (const double fx : {0.25, 0.75}) {
                // For 1300 x 1100 drawn as 532 x 450, the first point is (133, 112) in the drawing
                // and is compared with the picture's own pixel (325, 275), both in the top left
                // quadrant.
                const QPoint at = expected.topLeft() + QPoint(static_cast<int>(fx * size.width()),
                                                              static_cast<int>(fy * size.height()));
                EXPECT_EQ(QColor(shot.pixel(at)),
                          p->At(static_cast<int>(fx * p->width), static_cast<int>(fy * p->height)))
                    << "at " << fx << "," << fy << " of the drawn picture";
            }
        }
    }

    // The bounding box of the pixels that are not the view's background.
    QRect NonBackground(const QImage& shot) const {
        // Stays null if all pixels are background, which is what the check of an empty pane looks
        // for.
        QRect box;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixel(x, y) != Background()) {
                    box |= QRect(x, y, 1, 1);
                }
            }
        }
        return box;
    }
};

// These are the values the view starts with. ExpectRightShows builds on them: another scale mode
// or no centring would move the picture from where it is expected.
TEST_F(BitmapPaneTest, ViewFillsItsPanelWithItsSettings) {
    TImgView32* view = View();
    ASSERT_NE(view, nullptr);
    auto* panel = Child<QFrame>("Panel2");
    EXPECT_EQ(view->parentWidget(), panel);
    EXPECT_EQ(view->geometry(), panel->contentsRect());
    EXPECT_EQ(view->ScaleMode(), smOptimalScaled);
    EXPECT_EQ(view->Bitmap()->ResamplerClassName(), QStringLiteral("TLinearResampler"));
    EXPECT_EQ(view->Scale(), 1.0);
    EXPECT_TRUE(view->Centered());
    EXPECT_EQ(view->OverSize(), 0);
    EXPECT_TRUE(view->ShowHandleGrip());
    ExpectRightShows(nullptr);
}

// One picture size. The field fits says which way of drawing the case is meant to test, and the
// test checks that against the real viewport.
struct ToBitmap32Case {
    const char* label;
    QSize picture;
    bool fits;
};

void PrintTo(const ToBitmap32Case& c, std::ostream* os) {
    *os << c.label;
}

class ToBitmap32Test : public BitmapPaneTest, public testing::WithParamInterface<ToBitmap32Case> {};

TEST_P(ToBitmap32Test, ShowsThePictureOneToOneOrShrunkToFit) {
    const ToBitmap32Case& c = GetParam();
    // Done before the picture is opened, as the sizes in the table are chosen for this window.
    Resize({900, 500});
    const Picture picture{QStringLiteral("picture.bmp"), c.picture.width(), c.picture.height()};
    Open(Write(picture));
    Choose("miToBitmap32");

    const QSize vp = View()->viewport()->size();
    // Themes and fonts change the viewport a little. If a size no longer falls on the side it was
    // chosen for, the test says so instead of quietly testing the other way of drawing.
    ASSERT_EQ(c.picture.width() <= vp.width() && c.picture.height() <= vp.height(), c.fits)
        << "the case needs another size for a viewport of " << vp.width() << "x" << vp.height();
    ExpectRightShows(&picture);
}

// The window is 900 x 500: the view's viewport is about 614 x 450.
INSTANTIATE_TEST_SUITE_P(Sizes, ToBitmap32Test,
                         testing::Values(ToBitmap32Case{"smaller", {60, 40}, true},
                                         ToBitmap32Case{"wider", {1600, 200}, false},
                                         ToBitmap32Case{"taller", {210, 1400}, false},
                                         ToBitmap32Case{"larger both ways", {1300, 1100}, false}));

TEST_F(BitmapPaneTest, ResizeSwitchesBetweenOneToOneAndFit) {
    const Picture picture{QStringLiteral("picture.bmp"), 300, 200};
    Resize({900, 500});
    Open(Write(picture));
    Choose("miToBitmap32");
    ExpectRightShows(&picture);
    EXPECT_EQ(View()->DrawnRect().size(), QSize(300, 200));

    // If the left panel and the handle keep their 284 pixels, at most 480 - 284 = 196 are left for
    // the view, fewer than the picture's 300.
    Resize({480, 320});
    ExpectRightShows(&picture);
    EXPECT_LT(View()->DrawnRect().width(), 300);

    // The picture has to come back at its full size, so the shrinking must not have touched the
    // bitmap or stayed behind as a fixed scale.
    Resize({900, 500});
    ExpectRightShows(&picture);
    EXPECT_EQ(View()->DrawnRect().size(), QSize(300, 200));
}

struct RoundTripSaveCase {
    const char* typed;
    bool written; // else "Can't save"
};

void PrintTo(const RoundTripSaveCase& c, std::ostream* os) {
    *os << c.typed;
}

class RoundTripTest : public BitmapPaneTest,
                      public testing::WithParamInterface<RoundTripSaveCase> {};

// Back from the bitmap, the left pane holds the same picture as a 32-bit image, which
// formats that take 24 bits but not 32 cannot save.
TEST_P(RoundTripTest, ToFreeBitmapGivesA32BitImage) {
    const RoundTripSaveCase& c = GetParam();
    const QString target = dir.filePath(QString::fromLatin1(c.typed));
    const QByteArray targetName = QFile::encodeName(target);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(targetName.constData());
    // Asks FreeImage itself whether the format suits the case: it must take 24 bits, and 32
    // exactly where a file is expected. A library with other abilities then fails here and not in
    // the save.
    ASSERT_TRUE(FreeImage_FIFSupportsExportBPP(format, 24));
    ASSERT_EQ(FreeImage_FIFSupportsExportBPP(format, 32) != 0, c.written);

    const Picture picture{QStringLiteral("quadrants.bmp"), 40, 30};
    Open(Write(picture));
    Choose("miToBitmap32");
    // The left pane is emptied in between, so the image found there afterwards can only have come
    // from the bitmap.
    Choose("miClearFreeBitmap");
    ASSERT_FALSE(window.FreeBmp->IsValid());
    Choose("miToFreeBitmap");

    FIBITMAP* image = window.FreeBmp->Image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(FreeImage_GetImageType(image), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(image), 32u);
    ExpectLeftHolds(&picture);
    ExpectStretchedPicture(Pane());

    QString message;
    std::vector<ModalScript::Step> steps{TypeIntoFileDialog(target)};
    // As in SaveTest, the message gets a step only where it is expected.
    if (!c.written) {
        steps.push_back(AnswerMessageBox(&message, QMessageBox::Ok));
    }
    Command(QKeySequence::fromString("Ctrl+S"), steps);
    EXPECT_EQ(message, c.written ? QString() : QStringLiteral("Can't save"));
    EXPECT_EQ(QFile::exists(target), c.written);
    if (c.written) {
        const std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> saved(
            FreeImage_Load(format, targetName.constData(), 0), &FreeImage_Unload);
        // If the file cannot be read, Mismatches gets null and returns 40 * 30 = 1200, so the
        // check fails without a crash.
        EXPECT_EQ(Mismatches(saved.get(), picture), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         testing::Values(RoundTripSaveCase{"out.png", true},
                                         RoundTripSaveCase{"out.ppm", false},
                                         RoundTripSaveCase{"out.xpm", false}));

// An error in a command is shown in the one box the platform shows for it; the panes keep
// what they had and the window goes on working.
struct CancelledCopyCase {
    const char* name;
    const char* command;
    TTestForm1::TPause pause;
};

void PrintTo(const CancelledCopyCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelledCopyTest : public BitmapPaneTest,
                          public testing::WithParamInterface<CancelledCopyCase> {};

// A copy between the panes still under way when its box shows, held before its first row or
// after its last whatever the machine's speed, is cancelled from the box: both panes, their
// words and the commands are then as they were, and nothing else opens.
TEST_P(CancelledCopyTest, LeavesBothPanesAsTheyWere) {
    const CancelledCopyCase& c = GetParam();
    const Picture left{QStringLiteral("left.bmp"), 6, 4, false};
    const Picture right{QStringLiteral("right.bmp"), 5, 3, true};
    Open(Write(right));
    Choose("miToBitmap32");
    Open(Write(left));
    FIBITMAP* image = window.FreeBmp->Image();
    const auto* leftWords = Child<QLabel>("FreeBitmapInfo");
    const auto* rightWords = Child<QLabel>("Bitmap32Info");
    const QString leftBefore = leftWords->text(), rightBefore = rightWords->text();

    window.PauseCommands = c.pause;
    int boxes = 0;
    bool modal = false;
    {
        const BusyBoxWatch watch([&](TBusyBox* shown) {
            ++boxes;
            modal = shown->windowModality() == Qt::WindowModal;
            QTimer::singleShot(
                0, shown, [shown] { QTest::mouseClick(shown->CancelButton(), Qt::LeftButton); });
        });
        ModalScript noOtherWindow({});
        Choose(c.command);
        EXPECT_EQ(noOtherWindow.Unexpected(), 0);
    }
    window.PauseCommands = TTestForm1::TPause::None;

    ASSERT_EQ(boxes, 1);
    EXPECT_TRUE(modal);
    EXPECT_EQ(window.FreeBmp->Image(), image);
    ExpectLeftHolds(&left);
    ExpectRightShows(&right);
    EXPECT_EQ(leftWords->text(), leftBefore);
    EXPECT_EQ(rightWords->text(), rightBefore);
    EXPECT_EQ(window.statusBar()->currentMessage(), QString());
    EXPECT_TRUE(Action("miToBitmap32")->isEnabled());
    EXPECT_TRUE(Action("miToFreeBitmap")->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CancelledCopyTest,
    testing::Values(
        CancelledCopyCase{"ToBitmap32BeforeCopying", "miToBitmap32", TTestForm1::TPause::Before},
        CancelledCopyCase{"ToBitmap32AfterCopying", "miToBitmap32", TTestForm1::TPause::After},
        CancelledCopyCase{"ToFreeBitmapBeforeCopying", "miToFreeBitmap",
                          TTestForm1::TPause::Before},
        CancelledCopyCase{"ToFreeBitmapAfterCopying", "miToFreeBitmap", TTestForm1::TPause::After}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitmapPaneTest, ImageTooLargeForTheBitmapIsReportedAndTheWindowGoesOn) {
    // Put in the right pane first, so there is something there that the failed copy could have
    // lost.
    const Picture small{QStringLiteral("small.bmp"), 30, 20};
    Open(Write(small));
    Choose("miToBitmap32");
    ASSERT_TRUE(Action("miToFreeBitmap")->isEnabled());
    // 150 MB at one bit a pixel, 4.5 GiB at 32.
    window.FreeBmp->SetImage(FreeImage_Allocate(40000, 30000, 1));
    ASSERT_TRUE(window.FreeBmp->IsValid());

    QString message;
    {
        ModalScript script({AnswerMessageBox(&message, QMessageBox::Ok)});
        Choose("miToBitmap32");
        EXPECT_TRUE(script.Done()) << "no error box";
        EXPECT_EQ(script.Unexpected(), 0);
    }
    // At 4 bytes a pixel the bitmap would need 40000 x 30000 x 4 = 4,800,000,000 bytes, which is
    // 4.47 GiB and is shown as 4.5.
    EXPECT_EQ(message, QStringLiteral("Cannot hold a bitmap of 40000 x 30000 pixels (4.5 GiB)"));
    // Both items stay enabled, because the left pane still has the large image and the right one
    // still has the small picture.
    EXPECT_TRUE(Action("miToBitmap32")->isEnabled());
    EXPECT_TRUE(Action("miToFreeBitmap")->isEnabled());
    ExpectRightShows(&small);

    // From here on the window is used as normal, to show that the error left nothing broken.
    Choose("miClearFreeBitmap");
    ExpectLeftHolds(nullptr);
    const Picture other{QStringLiteral("other.bmp"), 64, 44};
    Open(Write(other));
    Choose("miToBitmap32");
    ExpectLeftHolds(&other);
    ExpectRightShows(&other);
}

// Each command, chosen from the menus, and what both panes and both Copy items show after it.
// To Bitmap32 is enabled exactly while the left pane holds an image, To FreeBitmap exactly
// while the right one does.
TEST_F(BitmapPaneTest, CommandsMoveAndClearPicturesBetweenThePanes) {
    const Picture a{QStringLiteral("a.bmp"), 30, 20};
    const Picture b{QStringLiteral("b.bmp"), 64, 44};
    const Picture c{QStringLiteral("c.bmp"), 30, 20, true}; // a's size, other pixels
    const Picture* none = nullptr;
    // The files are found by the address of their picture, and the steps below hold the same
    // addresses, so the three pictures must not be copied or moved.
    std::map<const Picture*, QString> files;
    for (const Picture* p : {&a, &b, &c}) {
        files[p] = Write(*p);
    }

    // One command and the state it should lead to. A null left or right means an empty pane, and a
    // step with neither a file nor an item only checks the state as it is.
    struct Step {
        const char* label;
        const Picture* open; // else the menu item below is chosen
        const char* item;
        const Picture* left;
        const Picture* right;
    };
    // The rows build on one another: each starts from what the one before it left, so a row cannot
    // be moved or taken out by itself.
    const std::vector<Step> steps{
        {"start", none, nullptr, none, none},
        {"Clear Bitmap32 when empty", none, "miClearBitmap32", none, none},
        {"To FreeBitmap disabled", none, "miToFreeBitmap", none, none},
        {"To Bitmap32 disabled", none, "miToBitmap32", none, none},
        {"open a", &a, nullptr, &a, none},
        {"a to the right", none, "miToBitmap32", &a, &a},
        {"Clear FreeBitmap keeps the right", none, "miClearFreeBitmap", none, &a},
        {"To Bitmap32 disabled again", none, "miToBitmap32", none, &a},
        {"a back to the left", none, "miToFreeBitmap", &a, &a},
        {"Clear Bitmap32 keeps the left", none, "miClearBitmap32", &a, none},
        {"To FreeBitmap disabled again", none, "miToFreeBitmap", &a, none},
        {"open b", &b, nullptr, &b, none},
        {"b to the right", none, "miToBitmap32", &b, &b},
        {"open a over b", &a, nullptr, &a, &b},
        {"smaller a replaces b", none, "miToBitmap32", &a, &a},
        {"open c", &c, nullptr, &c, &a},
        {"c replaces a of its size", none, "miToBitmap32", &c, &c},
        {"c back to the left", none, "miToFreeBitmap", &c, &c},
        {"Clear Bitmap32", none, "miClearBitmap32", &c, none},
        {"Clear FreeBitmap", none, "miClearFreeBitmap", none, none},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        if (step.open != nullptr) {
            Open(files[step.open]);
        } else if (step.item != nullptr) {
            Choose(step.item);
        }
        // The expected pictures also say whether the items are enabled, so the table needs no
        // fields for that.
        EXPECT_EQ(Action("miToBitmap32")->isEnabled(), step.left != nullptr);
        EXPECT_EQ(Action("miToFreeBitmap")->isEnabled(), step.right != nullptr);
        ExpectLeftHolds(step.left);
        ExpectRightShows(step.right);
    }
}

// What the status bar and the caption tell after each command: the left pane's image with
// its format and file when it came from one, the right pane's size. The one test that has
// the panes' words whole; others look only for what they are about.
TEST_F(BitmapPaneTest, StatusBarAndCaptionTellWhatThePanesHold) {
    const QString a = MainWindowTest::Picture(QStringLiteral("a.png"), 30, 20, FIF_PNG);
    const QString rgb16 = dir.filePath(QStringLiteral("rgb16.tif"));
    const QString mask = dir.filePath(QStringLiteral("mask.png"));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    const QString grey16 = dir.filePath(QStringLiteral("grey16.tif"));
    const QString sgi16 = QStringLiteral(PIXMELD_SGI_FIXTURES "/rgb16.sgi");
    const QString bmp5 = QStringLiteral(PIXMELD_BMP_FIXTURES "/v5-icc.bmp");
    for (const auto& [path, image] : {std::pair{rgb16, FreeImage_AllocateT(FIT_RGB16, 5, 3)},
                                      std::pair{mask, FreeImage_Allocate(8, 8, 1)},
                                      std::pair{grey16, FreeImage_AllocateT(FIT_UINT16, 4, 4)}}) {
        ASSERT_NE(image, nullptr);
        const QByteArray name = QFile::encodeName(path);
        EXPECT_TRUE(FreeImage_Save(FreeImage_GetFIFFromFilename(name.constData()), image,
                                   name.constData(), 0));
        FreeImage_Unload(image);
    }
    for (const QString& path : {notes, broken}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture in here\n");
    }
    // Files FreeImage's loader refuses or gets wrong, which libtiff reads.
    const QString grey12 = dir.filePath(QStringLiteral("grey12.tif"));
    const QString greyAlpha = dir.filePath(QStringLiteral("grey-alpha.tif"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PIXMELD_TIFF_FIXTURES "/grey-12.tif"), grey12));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PIXMELD_TIFF_FIXTURES "/grey-alpha-16.tif"), greyAlpha));
    const QString greyAlpha8 = dir.filePath(QStringLiteral("grey-alpha-8.tif"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PIXMELD_TIFF_FIXTURES "/grey-alpha-8.tif"), greyAlpha8));

    struct Step {
        const char* label;
        QString open; // else the menu item below is chosen
        const char* item;
        QString left;
        QString right;
        QString caption;
        // FreeImage's terms, in the left pane's tooltip.
        QString tip = {};
    };
    const QString opened = QStringLiteral("PNG · RGB, 8 bits a channel · 30 x 20 · a.png");
    const QString deep = QStringLiteral("TIFF · RGB, 16 bits a channel · 5 x 3 · rgb16.tif");
    const std::vector<Step> steps{
        {"start", {}, nullptr, "", "", "Pixmeld Demo"},
        {"open a", a, nullptr, opened, "", "a.png - Pixmeld Demo", "standard bitmap · 24 bits"},
        {"a to the right", {}, "miToBitmap32", opened, "30 x 20", "a.png - Pixmeld Demo"},
        {"no format: a stays", notes, nullptr, opened, "30 x 20", "a.png - Pixmeld Demo"},
        {"back from the bitmap, of no file",
         {},
         "miToFreeBitmap",
         "RGB, 8 bits a channel · 30 x 20",
         "30 x 20",
         "Pixmeld Demo"},
        {"16 bits a channel", rgb16, nullptr, deep, "30 x 20", "rgb16.tif - Pixmeld Demo",
         "16 bits a channel RGB · 48 bits"},
        {"Clear Bitmap32", {}, "miClearBitmap32", deep, "", "rgb16.tif - Pixmeld Demo"},
        {"refused by FreeImage, read by the own reader", sgi16, nullptr,
         "SGI · RGB, 16 bits a channel · 6 x 5 · rgb16.sgi · read by Pixmeld's SGI reader", "",
         "rgb16.sgi - Pixmeld Demo", "16 bits a channel RGB · 48 bits"},
        {"a version 5 BMP, refused by FreeImage, its profile kept", bmp5, nullptr,
         "BMP · RGB, 8 bits a channel · 24 x 16 · Compatible with Adobe RGB (1998) · v5-icc.bmp · "
         "read by Pixmeld's BMP "
         "reader",
         "", "v5-icc.bmp - Pixmeld Demo"},
        {"1 bit", mask, nullptr, "PNG · 2 colours · 8 x 8 · mask.png", "",
         "mask.png - Pixmeld Demo", "standard bitmap · 1 bit"},
        {"damaged: the image stays", broken, nullptr, "PNG · 2 colours · 8 x 8 · mask.png", "",
         "mask.png - Pixmeld Demo"},
        {"greyscale", grey16, nullptr, "TIFF · greyscale, 16 bits · 4 x 4 · grey16.tif", "",
         "grey16.tif - Pixmeld Demo", "16-bit unsigned integer · 16 bits"},
        {"12 bits, refused by FreeImage", grey12, nullptr,
         "TIFF · greyscale, 16 bits · 16 x 8 · grey12.tif · read by libtiff", "",
         "grey12.tif - Pixmeld Demo", "16-bit unsigned integer · 16 bits"},
        {"grey with alpha, which FreeImage gets wrong", greyAlpha, nullptr,
         "TIFF · grey with alpha, 16 bits a channel · 16 x 8 · grey-alpha.tif · read by libtiff",
         "", "grey-alpha.tif - Pixmeld Demo", "16 bits a channel RGBA · 64 bits"},
        {"grey with alpha of 8 bits", greyAlpha8, nullptr,
         "TIFF · grey with alpha, 8 bits a channel · 16 x 8 · grey-alpha-8.tif · read by libtiff",
         "", "grey-alpha-8.tif - Pixmeld Demo", "standard bitmap · 32 bits"},
        // Of no file once back from the bitmap: its pixels are RGBA now.
        {"grey with alpha to the right",
         {},
         "miToBitmap32",
         "TIFF · grey with alpha, 8 bits a channel · 16 x 8 · grey-alpha-8.tif · read by libtiff",
         "16 x 8",
         "grey-alpha-8.tif - Pixmeld Demo"},
        {"grey with alpha back from the bitmap",
         {},
         "miToFreeBitmap",
         "RGBA, 8 bits a channel · 16 x 8",
         "16 x 8",
         "Pixmeld Demo"},
        {"Clear Bitmap32 again",
         {},
         "miClearBitmap32",
         "RGBA, 8 bits a channel · 16 x 8",
         "",
         "Pixmeld Demo"},
        {"open a again", a, nullptr, opened, "", "a.png - Pixmeld Demo"},
        {"Clear FreeBitmap", {}, "miClearFreeBitmap", "", "", "Pixmeld Demo"},
    };
    auto* left = Child<QLabel>("FreeBitmapInfo");
    auto* right = Child<QLabel>("Bitmap32Info");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        if (!step.open.isEmpty()) {
            Open(step.open);
        } else if (step.item != nullptr) {
            Choose(step.item);
        }
        EXPECT_EQ(left->text(), step.left);
        if (!step.tip.isEmpty()) {
            EXPECT_EQ(left->toolTip(), step.tip);
        }
        EXPECT_EQ(right->text(), step.right);
        EXPECT_EQ(window.windowTitle(), step.caption);
    }

    // Both panes' words are lasting fields, left then right: a message shows beside them,
    // never over them.
    Open(a);
    EXPECT_EQ(window.statusBar(), Child<QStatusBar>("StatusBar1"));
    EXPECT_GT(right->x(), left->x() + left->width() - 1);
    window.OpenFile(broken);
    WaitForOpen(window);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("broken.png: damaged file"));
    EXPECT_TRUE(left->isVisible());
    EXPECT_TRUE(right->isVisible());
    EXPECT_EQ(left->text(), opened);
    const QFontMetrics metrics(window.statusBar()->font());
    EXPECT_GE(left->x(), metrics.horizontalAdvance(window.statusBar()->currentMessage()))
        << "the message runs under the image's words";
}

// One file that cannot be opened. The reason is the text after "name: " in the status bar, so it
// is compared word for word.
struct FailedOpenCase {
    const char* label;
    const char* fileName;
    // Makes the file in the folder: nothing for a missing one.
    void (*make)(const QString& path);
    const char* reason;
};

void PrintTo(const FailedOpenCase& c, std::ostream* os) {
    *os << c.label;
}

// Ends with nothing written if the file cannot be opened; the failure is recorded and the test
// goes on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class FailedOpenTest : public BitmapPaneTest, public testing::WithParamInterface<FailedOpenCase> {};

// The left pane's image copied back from the bitmap may be the only copy of the user's
// work: an open that fails leaves both panes, the menu and the caption exactly as they
// were, as Cancel does, and the status bar says why.
TEST_P(FailedOpenTest, LeavesBothPanesAsTheyWere) {
    const FailedOpenCase& c = GetParam();
    const Picture work{QStringLiteral("work.bmp"), 6, 4};
    Open(Write(work));
    // Copying to the right and back gives the left pane an image of no file, which could not be
    // got back by opening it again.
    Choose("miToBitmap32");
    Choose("miToFreeBitmap");
    FIBITMAP* before = window.FreeBmp->Image();
    ASSERT_NE(before, nullptr);
    const QString caption = window.windowTitle();
    const QString info = Child<QLabel>("FreeBitmapInfo")->text();
    int changes = 0;
    const TNotifyEvent changed = window.FreeBmp->OnChange;
    // Counts the changes and still calls the window's own handler, so the window behaves as usual
    // during the open.
    window.FreeBmp->OnChange = [&](TFreeObject* sender) {
        ++changes;
        changed(sender);
    };

    const QString bad = dir.filePath(QString::fromLatin1(c.fileName));
    // For a missing file nothing is made, and the name leads to nothing.
    if (c.make != nullptr) {
        c.make(bad);
    }
    // As a drop or the command line opens it: the file dialog would go into a folder.
    window.OpenFile(bad);
    WaitForOpen(window);
    // Put back as soon as the open is over, because the wrapper refers to local variables that the
    // window outlives.
    window.FreeBmp->OnChange = changed;

    // No change at all, not even a clear followed by a restore, which the comparison of pointers
    // and pixels alone might miss.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(window.FreeBmp->Image(), before);
    ExpectLeftHolds(&work);
    ExpectStretchedPicture(Pane());
    ExpectRightShows(&work);
    EXPECT_TRUE(Action("miToBitmap32")->isEnabled());
    EXPECT_TRUE(Action("miToFreeBitmap")->isEnabled());
    EXPECT_EQ(window.windowTitle(), caption);
    EXPECT_EQ(Child<QLabel>("FreeBitmapInfo")->text(), info);
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QString::fromLatin1(c.fileName) + QLatin1String(": ") + QString::fromUtf8(c.reason));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedOpenTest,
    testing::Values(
        FailedOpenCase{"missing", "missing.png", nullptr,
                       "cannot read the file: No such file or directory"},
        FailedOpenCase{"folder", "folder.png",
                       [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); },
                       "cannot read the file: Is a directory"},
        FailedOpenCase{"not an image", "notes.txt",
                       [](const QString& path) { WriteBytes(path, "just some words\n"); },
                       "not an image format the program knows"},
        FailedOpenCase{"damaged", "broken.png",
                       [](const QString& path) { WriteBytes(path, "this is not a PNG at all"); },
                       "damaged file"}),
    [](const auto& info) {
        std::string name = info.param.label;
        // GoogleTest allows letters, digits and underscores in a test's name, so "not an image"
        // becomes "not_an_image".
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

namespace {

// Whether the file's expectation (tests/fixtures/README) says it opens.
bool ExpectedToOpen(const QString& path) {
    QFile expectation(path + QStringLiteral(".expected"));
    if (!expectation.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "no expectation for " << path.toStdString();
        return false;
    }
    while (!expectation.atEnd()) {
        const QString line = QString::fromUtf8(expectation.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("status:"))) {
            return line.startsWith(QStringLiteral("status: Loaded"));
        }
    }
    return false;
}

// Damaged files from public test corpora that crash, hang or exhaust FreeImage's loaders, and
// that no second reader reads either.
std::vector<QString> HostileFiles() {
    std::vector<QString> files;
    const QDir hostile(QStringLiteral(PIXMELD_HOSTILE_DIR));
    for (const QString& name :
         hostile.entryList({QStringLiteral("*.*")}, QDir::Files, QDir::Name)) {
        if (!name.endsWith(QStringLiteral(".md")) && !name.endsWith(QStringLiteral(".expected")) &&
            !ExpectedToOpen(hostile.filePath(name))) {
            files.push_back(name);
        }
    }
    return files;
}

// A decoder may fill half the memory before its caps stop it: one such file at a time,
// across the test binaries that open them.
class HostileTurn {
public:
    // Waits until no other process holds the lock. O_CLOEXEC matters: a program started while it
    // is held would otherwise inherit the descriptor and could keep the lock after this test has
    // let go. If the file cannot be opened, the test goes on without a turn.
    HostileTurn() : FFd(::open(PIXMELD_TEST_LOCK, O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (FFd >= 0) {
            ::flock(FFd, LOCK_EX);
        }
    }
    // Closing the descriptor gives up the lock, so the next waiting process may go on.
    ~HostileTurn() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    // A copy would close the same descriptor a second time, which by then might belong to another
    // file.
    HostileTurn(const HostileTurn&) = delete;
    HostileTurn& operator=(const HostileTurn&) = delete;

private:
    int FFd;
};

} // namespace

class HostileOpenTest : public MainWindowTest, public testing::WithParamInterface<QString> {};

TEST_P(HostileOpenTest, KeepsTheImageAndTheProgramGoesOn) {
    Open(Picture(QStringLiteral("before.bmp")));
    ExpectCopyState(true);
    FIBITMAP* before = window.FreeBmp->Image();

    {
        const HostileTurn turn;
        const QString path = QDir(QStringLiteral(PIXMELD_HOSTILE_DIR)).filePath(GetParam());
        // The most time the program allows any file of this size, whatever it declares.
        const TDecoderLimits limits = TDecoderLimits::Defaults();
        const auto most = limits.WallClockFor(limits.CountedPixels(
            UINT64_MAX, FIF_UNKNOWN, static_cast<uint64_t>(QFileInfo(path).size())));
        const auto start = std::chrono::steady_clock::now();
        Open(path);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  most + limits.graceAtEnd + std::chrono::seconds(10));
    }
    EXPECT_EQ(window.FreeBmp->Image(), before);
    ExpectCopyState(true);
    ExpectStretchedPicture(Pane());
    EXPECT_FALSE(window.statusBar()->currentMessage().isEmpty());

    // Still there and still working.
    Open(Picture(QStringLiteral("after.bmp")));
    ExpectCopyState(true);
    ExpectStretchedPicture(Pane());
}

// A JPEG whose EXIF segment crashes FreeImage's reader is read again without it: shown, and
// the status bar says what was left out, and nothing more of how it was read.
TEST_F(MainWindowTest, AJpegWhoseExifCrashesItsReaderIsShownWithoutIt) {
    Open(Picture(QStringLiteral("before.bmp")));
    FIBITMAP* before = window.FreeBmp->Image();
    {
        const HostileTurn turn;
        Open(QDir(QStringLiteral(PIXMELD_HOSTILE_DIR))
                 .filePath(QStringLiteral("jpeg-truncated-exif.jpg")));
    }
    FIBITMAP* shown = window.FreeBmp->Image();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, before);
    EXPECT_EQ(FreeImage_GetWidth(shown), 480u);
    EXPECT_EQ(FreeImage_GetHeight(shown), 640u);
    EXPECT_EQ(Child<QLabel>("FreeBitmapInfo")->text(),
              QStringLiteral("JPEG · RGB, 8 bits a channel · 480 x 640 · Generic RGB Profile · "
                             "jpeg-truncated-exif.jpg · metadata left out, as it could not be "
                             "read"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QString());
    ExpectCopyState(true);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileOpenTest, testing::ValuesIn(HostileFiles()),
                         [](const auto& info) {
                             QString name =
                                 info.param.isEmpty() ? QStringLiteral("none") : info.param;
                             // Every other character becomes an underscore, so "a-b.tif" is run as
                             // "a_b_tif". Files whose names differ only in such characters would
                             // get the same name, which GoogleTest does not accept.
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")),
                                          QStringLiteral("_"));
                             return name.toStdString();
                         });
