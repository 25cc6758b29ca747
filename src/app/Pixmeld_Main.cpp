#include "Pixmeld_Main.h"
#include "ui_Pixmeld_Main.h"

#include "Application.h"
#include "BusyWork.h"
#include "DecoderStart.h"
#include "DeviceContext.h"
#include "DisplayProfile.h"
#include "ElidingLabel.h"
#include "FileDialogs.h"
#include "FormatHooks.h"
#include "FreeBitmapLoader.h"
#include "FreeUtils.h"
#include "ImageInfo.h"
#include "ImgView32.h"
#include "Pixmeld.h"
#include "ShownText.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <atomic>

namespace {

// Which decoder reads the files, and how each open ended; for whoever runs the program
// from a terminal with QT_LOGGING_RULES="pixmeld.open.debug=true".
Q_LOGGING_CATEGORY(lcOpen, "pixmeld.open", QtInfoMsg)

// How long an open runs before its progress shows: a quicker one just appears.
constexpr int ProgressDelayMs = 300;
constexpr int ProgressSteps = 1000;

QString FirstLocalFile(const QMimeData* data) {
    if (data == nullptr) {
        return {};
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return {};
}

TElidingLabel* InfoLabel(const char* name, QWidget* parent) {
    auto* label = new TElidingLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Clear of the window's edges, as the panes' captions are.
    label->setIndent(2 * label->fontMetrics().averageCharWidth());
    return label;
}

// Qt sizes a message box to its text, and a window manager then cuts a longer title short
// ("P... o"). Widens the box for its title in a bold title font, with room for the title
// bar's icon and three buttons, each about twice the text's height wide.
void WidenForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    if (const QScreen* screen = box.screen()) {
        width = std::min(width, screen->availableGeometry().width() * 3 / 4);
    }
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

TPaintBoxEx::TPaintBoxEx(QWidget* owner) : QWidget(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

QColor TPaintBoxEx::Color() const {
    return palette().color(backgroundRole());
}

bool TPaintBoxEx::event(QEvent* event) {
    // Another screen may have another colour profile.
    if (event->type() == QEvent::ScreenChangeInternal) {
        update();
    }
    return QWidget::event(event);
}

void TPaintBoxEx::paintEvent(QPaintEvent* /*event*/) {
    Q_EMIT paint();
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), FSaver(SaverExecutable()), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    FCaption = windowTitle();
    // uic sizes a top-level form but leaves its place to the window system.
    move(192, 140);
    // Few Linux systems have the form's font: use the system's own sans at the same size
    // rather than whatever the font matcher would pick.
    if (!QFontDatabase::hasFamily(font().family())) {
        QFont fallback = font();
        fallback.setFamilies({QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
        setFont(fallback);
    }

    OD = new TOpenDialog(this);
    OD->setObjectName(QStringLiteral("OD"));
    OD->SetTitle(QStringLiteral("Open File..."));
    SD = new TSaveDialog(this);
    SD->setObjectName(QStringLiteral("SD"));
    SD->SetTitle(QStringLiteral("Save file..."));
    SD->SetDefaultExt(QStringLiteral("bmp"));
    SD->SetOptions(TOpenOptions(ofOverwritePrompt) | ofHideReadOnly | ofExtensionDifferent |
                   ofPathMustExist | ofEnableSizing);

    // An error in a handler is shown in a box and goes no further: never through the menu
    // or the signal that called the handler.
    connect(ui->Open1, &QAction::triggered, this, Guarded([this] { Open1Click(); }));
    connect(ui->Save1, &QAction::triggered, this, Guarded([this] { Save1Click(); }));
    connect(ui->Exit1, &QAction::triggered, this, &QWidget::close);
    connect(ui->miClearFreeBitmap, &QAction::triggered, this,
            Guarded([this] { miClearFreeBitmapClick(); }));
    connect(ui->miToBitmap32, &QAction::triggered, this, Guarded([this] { miToBitmap32Click(); }));
    connect(ui->miToFreeBitmap, &QAction::triggered, this,
            Guarded([this] { miToFreeBitmapClick(); }));
    connect(ui->miClearBitmap32, &QAction::triggered, this,
            Guarded([this] { miClearBitmap32Click(); }));
    // Each page is an open of its own, which the next change of page cancels.
    connect(ui->miNextPage, &QAction::triggered, this,
            Guarded([this] { ShowPage(PageAsked() + 1); }));
    connect(ui->miPreviousPage, &QAction::triggered, this, Guarded([this] {
                if (PageAsked() > 0) {
                    ShowPage(PageAsked() - 1);
                }
            }));
    connect(ui->miFirstPage, &QAction::triggered, this, Guarded([this] { ShowPage(0); }));
    connect(ui->miLastPage, &QAction::triggered, this,
            Guarded([this] { ShowPage(FFileFacts.pages - 1); }));
    // Not in a menu: its shortcut works for the whole window.
    addAction(ui->actCancelOpen);
    connect(ui->actCancelOpen, &QAction::triggered, this, [this] { FLoader->Cancel(); });
    // Before FormCreate: switching the view's mode there reports a change.
    connect(ui->ImgView32, &TImgView32::changed, this, Guarded([this] { ImgView32Change(); }));

    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::FormCreate() {
    // First: the change handlers show what changed here. Both panes' words are permanent
    // fields, so that a message (why an open failed, what is being opened) shows beside
    // them, at the left, and never hides what the panes hold.
    FreeBitmapInfoLabel = InfoLabel("FreeBitmapInfo", ui->StatusBar1);
    Bitmap32InfoLabel = InfoLabel("Bitmap32Info", ui->StatusBar1);
    Bitmap32InfoLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui->StatusBar1->addPermanentWidget(FreeBitmapInfoLabel);
    ui->StatusBar1->addPermanentWidget(Bitmap32InfoLabel);
    // An open's progress, shown beside the right pane's words while a file is read.
    FOpenProgress = new QProgressBar(ui->StatusBar1);
    FOpenProgress->setObjectName(QStringLiteral("OpenProgress"));
    FOpenProgress->setRange(0, ProgressSteps);
    FOpenProgress->setFixedWidth(20 * FOpenProgress->fontMetrics().averageCharWidth());
    FOpenProgress->hide();
    FCancelOpen = new QToolButton(ui->StatusBar1);
    FCancelOpen->setObjectName(QStringLiteral("CancelOpen"));
    FCancelOpen->setDefaultAction(ui->actCancelOpen);
    FCancelOpen->hide();
    ui->StatusBar1->addPermanentWidget(FOpenProgress);
    ui->StatusBar1->addPermanentWidget(FCancelOpen);
    FProgressDelay = new QTimer(this);
    FProgressDelay->setSingleShot(true);
    FProgressDelay->setInterval(ProgressDelayMs);
    connect(FProgressDelay, &QTimer::timeout, this, [this] { ShowOpenProgress(); });
    // A message takes room from the panes' words, whose fields move as the bar is resized
    // and as the progress shows or goes.
    connect(ui->StatusBar1, &QStatusBar::messageChanged, this, [this] { FitStatusBar(); });
    Bitmap32InfoLabel->installEventFilter(this);

    OD->SetFilter(OpenDialogFilter());
    SD->SetFilter(SaveDialogFilter());
    ui->miToBitmap32->setEnabled(false);
    ui->miToFreeBitmap->setEnabled(false);

    PreviewBox = new TPaintBoxEx(ui->pnlFreeBtmap);
    PreviewBox->setObjectName(QStringLiteral("PreviewBox"));
    ui->pnlFreeBtmap->layout()->addWidget(PreviewBox);
    connect(PreviewBox, &TPaintBoxEx::paint, this, Guarded([this] { pbBmpViewPaint(); }));
    // Colours follow the screen's profile as the user changes it.
    connect(&TDisplayProfiles::Instance(), &TDisplayProfiles::changed, PreviewBox,
            qOverload<>(&QWidget::update));

    // After the preview box: the change handler repaints it.
    FreeBmp = std::make_unique<TFreeWinBitmap>(FIT_BITMAP, 0, 0, 0);
    FreeBmp->OnChange = [this](TFreeObject* sender) {
        FreeBmpChange(sender);
    };
    FLoader = new TFreeBitmapLoader(*FreeBmp, this);
    // A failed open keeps what the panes show, as Cancel does: it may be unsaved work.
    FLoader->SetKeepOnFailure(true);
    connect(FLoader, &TFreeBitmapLoader::progressed, this, &TForm1::OpenProgressed);
    connect(FLoader, &TFreeBitmapLoader::finished, this,
            [this](const TLoadOutcome& outcome) { Guarded([&] { OpenFinished(outcome); })(); });
    // The first file then finds a decoder waiting.
    PrepareDecoder();
    const std::string decoder = DecoderExecutable();
    qCDebug(lcOpen, "decoder: %s", decoder.empty() ? "none found" : decoder.c_str());

    ui->ImgView32->SetScaleMode(smOptimalScaled);

    ShowFreeBitmapInfo();
    ShowBitmap32Info();
}

void TForm1::FormDestroy() {
    // A load under way ends here, before the holder it would fill.
    delete FLoader;
    FLoader = nullptr;
    FreeBmp.reset();
}

void TForm1::Open1Click() {
    OD->SetInitialDir(StartFolder());
    OD->SetFileName(QString());
    if (OD->Execute()) {
        OpenFile(OD->FileName());
    }
}

void TForm1::OpenFile(const QString& fileName, const QString& note) {
    StartOpen(fileName, 0, note);
}

void TForm1::ShowPage(uint32_t page) {
    if (FFileName.isEmpty() || !IsPaged(FFileFacts.format) || page >= FFileFacts.pages) {
        return;
    }
    StartOpen(FFileName, page, {});
}

uint32_t TForm1::PageAsked() const {
    // A change of page under way is where the next one starts from.
    return FLoader && FLoader->Busy() && FOpening == FFileName ? FOpeningPage : FFileFacts.page;
}

void TForm1::EnablePages() {
    // While another file opens, there are no pages to turn; while a page opens, they turn from
    // it.
    const bool otherFile = FLoader && FLoader->Busy() && FOpening != FFileName;
    const bool paged =
        !otherFile && !FFileName.isEmpty() && IsPaged(FFileFacts.format) && FFileFacts.pages > 1;
    const uint32_t page = PageAsked();
    ui->miNextPage->setEnabled(paged && page + 1 < FFileFacts.pages);
    ui->miPreviousPage->setEnabled(paged && page > 0);
    ui->miFirstPage->setEnabled(paged && page > 0);
    ui->miLastPage->setEnabled(paged && page + 1 < FFileFacts.pages);
}

void TForm1::StartOpen(const QString& fileName, uint32_t page, const QString& note) {
    // An open under way ends first, and is reported under its own name.
    const bool cancelling = FLoader->Busy();
    FLoader->Cancel();
    FOpening = fileName;
    FOpeningPage = page;
    FOpenNote = note;
    if (!cancelling) {
        ui->StatusBar1->clearMessage();
    }
    // Pictures are shown as their files mean them, as every viewer shows them.
    TLoadRequest request;
    request.asks = WindowAsks;
    request.page = page;
    FLoader->Start(QFile::encodeName(fileName).toStdString(), request);
    ui->actCancelOpen->setEnabled(true);
    EnablePages();
    // No range until the decoder gives a measure: the bar moves meanwhile.
    FOpenProgress->setRange(0, 0);
    PreviewBox->setCursor(Qt::BusyCursor);
    FProgressDelay->start();
}

void TForm1::ShowOpenProgress() {
    if (!FLoader->Busy()) {
        return;
    }
    FOpenProgress->show();
    FCancelOpen->show();
    ui->StatusBar1->showMessage(tr("Opening %1\u2026").arg(ShownFileName(FOpening)));
}

void TForm1::OpenProgressed(double progress) {
    const int steps = static_cast<int>(progress * ProgressSteps);
    if (steps <= 0) {
        return;
    }
    FOpenProgress->setRange(0, ProgressSteps);
    FOpenProgress->setValue(steps);
}

void TForm1::OpenFinished(const TLoadOutcome& outcome) {
    // Another open may be under way already: its progress stays.
    if (FLoader->Busy()) {
        return;
    }
    FProgressDelay->stop();
    FOpenProgress->hide();
    FCancelOpen->hide();
    ui->actCancelOpen->setEnabled(false);
    PreviewBox->unsetCursor();
    ui->StatusBar1->clearMessage();
    if (IsLoaded(outcome.status)) {
        // The change handler took the name away as the new image came in.
        FFileName = QFileInfo(FOpening).absoluteFilePath();
        FFileFacts = outcome.facts;
        FFolder = QFileInfo(FFileName).absolutePath();
        EnablePages();
        ShowFreeBitmapInfo();
        qCDebug(lcOpen, "opened %s: %s", qUtf8Printable(FOpening),
                qUtf8Printable(FreeBitmapInfoLabel->text()));
        // What is amiss with the image shown stays in view until it changes.
        QStringList message;
        if (const QString warning = LoadOutcomeText(outcome); !warning.isEmpty()) {
            message.append(ShownFileName(FOpening) + QLatin1String(": ") + warning);
        }
        if (!FOpenNote.isEmpty()) {
            message.append(FOpenNote);
        }
        if (!message.isEmpty()) {
            ui->StatusBar1->showMessage(message.join(QLatin1String("; ")));
        }
        return;
    }
    qCDebug(lcOpen, "not opened %s: %s", qUtf8Printable(FOpening),
            qUtf8Printable(LoadOutcomeText(outcome)));
    // The pages turn from the page shown again.
    EnablePages();
    // No box: the panes are as they were, and the status bar says why.
    ui->StatusBar1->showMessage(ShownFileName(FOpening) + QLatin1String(": ") +
                                LoadOutcomeText(outcome));
}

bool TForm1::RunCommand(const QString& label, const std::function<void()>& work,
                        const std::function<void()>& cancel) {
    FLoader->Hold();
    const auto release = qScopeGuard([this] { FLoader->Release(); });
    return RunBusyWork(this, FCaption, label, work, cancel);
}

QString TForm1::StartFolder() const {
    if (!FFolder.isEmpty()) {
        const QFileInfo folder(FFolder);
        if (folder.isDir()) {
            return folder.absoluteFilePath();
        }
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) {
        return pictures;
    }
    return QDir::homePath();
}

void TForm1::Save1Click() {
    SD->SetInitialDir(StartFolder());
    // The current file's base name, with the extension of the type the list starts on: the
    // dialog swaps it for the extension of another type chosen there.
    SD->SetFileName(FFileName.isEmpty() ? QString()
                                        : QFileInfo(FFileName).completeBaseName() +
                                              QLatin1Char('.') + SD->DefaultExt());
    if (!SD->Execute()) {
        return;
    }
    if (!FreeBmp->IsValid()) {
        return;
    }
    bool saved = false;
    const QString name = ShownFileName(SD->FileName());
    const std::string fileName = QFile::encodeName(SD->FileName()).toStdString();
    // Written by a process of its own, which Cancel ends: the file is then as it was.
    TSaveControl control(FSaver);
    const bool cancelled = RunCommand(
        tr("Saving %1\u2026").arg(name), [&] { saved = FreeBmp->SaveToFile(fileName, 0, control); },
        [&] { control.Cancel(); });
    if (saved) {
        return;
    }
    // A cancel the save heard of is the user's choice, not a failure.
    if (cancelled && FreeBmp->LastSaveCancelled()) {
        ui->StatusBar1->showMessage(name + QLatin1String(": ") + tr("not saved, cancelled"));
        return;
    }
    ShowCantSave(QString::fromLocal8Bit(FreeBmp->LastSaveError()));
}

void TForm1::ShowCantSave(const QString& reason) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), tr("Can't save"), QMessageBox::Ok, this);
    // The reason may hold the name of a file that came from outside.
    box.setInformativeText(ShownText(reason));
    WidenForTitle(box);
    box.exec();
}

void TForm1::miClearFreeBitmapClick() {
    FreeBmp->Clear();
}

void TForm1::FreeBmpChange(TFreeObject* /*sender*/) {
    // Whatever changes the image makes it one of no file; OpenFile names the file again.
    FFileName.clear();
    FFileFacts = {};
    FFolder.clear();
    ui->StatusBar1->clearMessage();
    ui->miToBitmap32->setEnabled(FreeBmp->IsValid());
    EnablePages();
    ShowFreeBitmapInfo();
    PreviewBox->update();
}

void TForm1::ShowFreeBitmapInfo() {
    const QString name = ShownFileName(FFileName);
    FreeBitmapInfoLabel->SetText(FreeBitmapInfo(FreeBmp->Image(), FFileFacts, name));
    FreeBitmapInfoLabel->SetNote(FreeImageTerms(FreeBmp->Image()));
    FitStatusBar();
    setWindowTitle(name.isEmpty() ? FCaption : name + QLatin1String(" - ") + FCaption);
}

void TForm1::ShowBitmap32Info() {
    Bitmap32InfoLabel->SetText(Bitmap32Info(*ui->ImgView32->Bitmap()));
    FitStatusBar();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The right pane's words end where the fields after them begin: when they move, the
    // room left for the panes' words has changed.
    if (watched == Bitmap32InfoLabel &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        FitStatusBar();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::FitStatusBar() {
    // Fitting places the fields, which moves the right pane's words again.
    if (FFitting || FreeBitmapInfoLabel == nullptr || Bitmap32InfoLabel == nullptr) {
        return;
    }
    FFitting = true;
    const auto done = qScopeGuard([this] { FFitting = false; });
    QStatusBar* bar = ui->StatusBar1;
    const QString message = bar->currentMessage();
    int freeRoom = QWIDGETSIZE_MAX, bitmapRoom = QWIDGETSIZE_MAX;
    if (!message.isEmpty() && bar->isVisible()) {
        // Fields shown or hidden just now take their places first.
        if (bar->layout() != nullptr) {
            bar->layout()->activate();
        }
        const QFontMetrics metrics(bar->font());
        // The message is drawn a few pixels in, and stops short of the first field.
        const int needed = metrics.horizontalAdvance(message) + 2 * metrics.averageCharWidth();
        const int end = Bitmap32InfoLabel->geometry().right() + 1;
        const int gap =
            Bitmap32InfoLabel->x() - (FreeBitmapInfoLabel->x() + FreeBitmapInfoLabel->width());
        const int room = end - gap - needed;
        const int freeWants = FreeBitmapInfoLabel->sizeHint().width();
        const int bitmapWants = Bitmap32InfoLabel->sizeHint().width();
        if (freeWants + bitmapWants > room) {
            // Shared evenly; a shorter description leaves the rest of its half to the other.
            const int half = room / 2;
            if (freeWants <= half) {
                bitmapRoom = room - freeWants;
            } else if (bitmapWants <= half) {
                freeRoom = room - bitmapWants;
            } else {
                freeRoom = half;
                bitmapRoom = room - half;
            }
            freeRoom = std::max(freeRoom, FreeBitmapInfoLabel->minimumSizeHint().width());
            bitmapRoom = std::max(bitmapRoom, Bitmap32InfoLabel->minimumSizeHint().width());
        }
    }
    FreeBitmapInfoLabel->setMaximumWidth(freeRoom);
    Bitmap32InfoLabel->setMaximumWidth(bitmapRoom);
    if (bar->isVisible() && bar->layout() != nullptr) {
        bar->layout()->activate();
    }
}

void TForm1::pbBmpViewPaint() {
    QPainter painter(PreviewBox);
    const QRect client = PreviewBox->rect();
    if (FreeBmp->IsValid()) {
        TDeviceContext dc(painter, PreviewBox->Color());
        dc.SetDisplayProfile(TDisplayProfiles::Instance().ForScreen(PreviewBox->screen()));
        FreeBmp->Draw(&dc, TRect{client.left(), client.top(), client.left() + client.width(),
                                 client.top() + client.height()});
    } else {
        painter.fillRect(client, PreviewBox->Color());
        // The first screen says what to do; drawn here, so that the form gets no widget for it.
        const QString hint = tr("Open an image (%1) or drop one here")
                                 .arg(ui->Open1->shortcut().toString(QKeySequence::NativeText));
        const int margin = PreviewBox->fontMetrics().averageCharWidth();
        painter.setPen(PreviewBox->palette().color(QPalette::WindowText));
        painter.drawText(client.adjusted(margin, margin, -margin, -margin),
                         Qt::AlignCenter | Qt::TextWordWrap, hint);
    }
}

void TForm1::ImgView32Change() {
    ui->miToFreeBitmap->setEnabled(!ui->ImgView32->Bitmap()->Empty());
    ShowBitmap32Info();
}

void TForm1::miToBitmap32Click() {
    // Copied into a bitmap of its own, which the view then takes whole: the view goes on
    // showing its own pixels meanwhile.
    TBitmap32 copy;
    bool copied = false;
    std::atomic<bool> stop{false};
    const bool cancelled = RunCommand(
        tr("Copying to the bitmap\u2026"),
        [&] { copied = CopyToBitmap32(FreeBmp->Image(), &copy, &stop); }, [&] { stop = true; });
    if (copied && !cancelled) {
        ui->ImgView32->Bitmap()->Assign(std::move(copy));
        FBitmapFolder = FFolder;
    }
}

void TForm1::miToFreeBitmapClick() {
    // The holder takes the new image and releases its old one; none, from an empty
    // bitmap, it refuses.
    FIBITMAP* image = nullptr;
    std::atomic<bool> stop{false};
    const bool cancelled = RunCommand(
        tr("Copying to the FreeImage image\u2026"),
        [&] { image = CreateFromBitmap32(ui->ImgView32->Bitmap(), &stop); }, [&] { stop = true; });
    if (cancelled) {
        FreeImage_Unload(image);
        return;
    }
    FreeBmp->SetImage(image);
    if (image != nullptr) {
        // Saved, it most likely goes beside the file it came from.
        FFolder = FBitmapFolder;
    }
}

void TForm1::miClearBitmap32Click() {
    ui->ImgView32->Bitmap()->Delete();
    FBitmapFolder.clear();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!FirstLocalFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const QString fileName = FirstLocalFile(event->mimeData());
    if (fileName.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    Guarded([this, &fileName] { OpenFile(fileName); })();
}
