#pragma once

#include "FreeBitmap.h"

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class TElidingLabel;
class QProgressBar;
class QTimer;
class QToolButton;
class TFreeBitmapLoader;
class TOpenDialog;
class TSaveDialog;

namespace Ui {
class TForm1;
}

// The left pane's drawing surface. Its paint handler covers every pixel, so nothing is
// erased beneath it first: an erase would flicker while the splitter is dragged.
class TPaintBoxEx : public QWidget {
    Q_OBJECT

public:
    explicit TPaintBoxEx(QWidget* owner = nullptr);

    // What the box shows where nothing is drawn.
    QColor Color() const;

Q_SIGNALS:
    // Emitted from inside the paint event: a QPainter on the box may be opened then.
    void paint();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The image shown in the left pane, and the surface it is shown on.
    std::unique_ptr<TFreeWinBitmap> FreeBmp;
    TPaintBoxEx* PreviewBox = nullptr;

    // Every open goes through here: File > Open, a drop, the command line. The file is read
    // while the window goes on; after a moment a progress bar with Cancel shows (Esc cancels
    // too), and opening another file cancels this one. A failed open says why in the
    // status bar.
    // note, when given, shows in the status bar once the file is open.
    // Each file opens at its first page; the Page menu shows the others of a file of several.
    void OpenFile(const QString& fileName, const QString& note = {});
    // Reads the files the window opens; whether one is being read.
    TFreeBitmapLoader* Loader() const { return FLoader; }

    // What the status bar and the caption tell of each pane; called whenever it changes.
    void ShowFreeBitmapInfo();
    void ShowBitmap32Info();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Runs work, which reads the panes' pixels, off the event loop's thread (RunBusyWork),
    // with cancel for its Cancel; an open that ends meanwhile waits until it is done. Whether
    // the user cancelled.
    virtual bool RunCommand(const QString& label, const std::function<void()>& work,
                            const std::function<void()>& cancel);

    // The program that writes the images File > Save saves.
    std::string FSaver;

private:
    void FormCreate();
    void FormDestroy();
    void Open1Click();
    void Save1Click();
    void miClearFreeBitmapClick();
    void FreeBmpChange(TFreeObject* sender);
    void pbBmpViewPaint();
    void ImgView32Change();
    void miToBitmap32Click();
    void miToFreeBitmapClick();
    void miClearBitmap32Click();
    // Opens the page of the file shown, as OpenFile opens a file.
    void ShowPage(uint32_t page);
    // The page shown, or the one being opened of the file shown.
    uint32_t PageAsked() const;
    // The Page menu follows the file shown, and the page being opened of it.
    void EnablePages();

    // Where both file dialogs start.
    QString StartFolder() const;
    void ShowCantSave(const QString& reason);
    void OpenProgressed(double progress);
    void OpenFinished(const TLoadOutcome& outcome);
    void ShowOpenProgress();
    void StartOpen(const QString& fileName, uint32_t page, const QString& note);
    // While a message shows, the panes' words give it the room its text needs, keeping
    // their starts; without one they show whole.
    void FitStatusBar();
    std::unique_ptr<Ui::TForm1> ui;
    TOpenDialog* OD = nullptr;
    TSaveDialog* SD = nullptr;
    TElidingLabel* FreeBitmapInfoLabel = nullptr;
    TElidingLabel* Bitmap32InfoLabel = nullptr;
    bool FFitting = false;
    // The caption as designed, without a file's name.
    QString FCaption;
    // The file the left pane's image was read from, absolute, and what is known of its image;
    // empty and none for an image of no file.
    QString FFileName;
    TLoadFacts FFileFacts;
    // The folder of the file each pane's image came from, even through copies between the
    // panes; empty for none.
    QString FFolder;
    QString FBitmapFolder;
    QString FOpenNote;

    TFreeBitmapLoader* FLoader = nullptr;
    // The file being opened, and its page.
    QString FOpening;
    uint32_t FOpeningPage = 0;
    // Shows the progress of an open that is still under way after a moment.
    QTimer* FProgressDelay = nullptr;
    QProgressBar* FOpenProgress = nullptr;
    QToolButton* FCancelOpen = nullptr;
};
