#include "Pixmeld_Main.h"
#include "ui_Pixmeld_Main.h"

#include "Application.h"
#include "DeviceContext.h"
#include "FileDialogs.h"
#include "FreeUtils.h"
#include "ImgView32.h"
#include "Pixmeld.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// Shows the wait cursor for as long as it lives: loads and saves of large files take
// seconds on the one thread there is.
class TWaitCursor {
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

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

} // namespace

TPaintBoxEx::TPaintBoxEx(QWidget* owner) : QWidget(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

QColor TPaintBoxEx::Color() const {
    return palette().color(backgroundRole());
}

void TPaintBoxEx::paintEvent(QPaintEvent* /*event*/) {
    Q_EMIT paint();
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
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
    // Before FormCreate: switching the view's mode there reports a change.
    connect(ui->ImgView32, &TImgView32::changed, this, Guarded([this] { ImgView32Change(); }));

    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::FormCreate() {
    OD->SetFilter(OpenDialogFilter());
    SD->SetFilter(SaveDialogFilter());
    ui->miToBitmap32->setEnabled(false);
    ui->miToFreeBitmap->setEnabled(false);

    PreviewBox = new TPaintBoxEx(ui->pnlFreeBtmap);
    PreviewBox->setObjectName(QStringLiteral("PreviewBox"));
    ui->pnlFreeBtmap->layout()->addWidget(PreviewBox);
    connect(PreviewBox, &TPaintBoxEx::paint, this, Guarded([this] { pbBmpViewPaint(); }));

    // After the preview box: the change handler repaints it.
    FreeBmp = std::make_unique<TFreeWinBitmap>(FIT_BITMAP, 0, 0, 0);
    FreeBmp->OnChange = [this](TFreeObject* sender) {
        FreeBmpChange(sender);
    };

    ui->ImgView32->SetScaleMode(smOptimalScaled);
}

void TForm1::FormDestroy() {
    FreeBmp.reset();
}

void TForm1::Open1Click() {
    if (OD->Execute()) {
        OpenFile(OD->FileName());
    }
}

void TForm1::OpenFile(const QString& fileName) {
    const TWaitCursor wait;
    // A failed load shows as the holder's new state, never as a message.
    FreeBmp->LoadFromFile(QFile::encodeName(fileName).toStdString(), 0);
}

void TForm1::Save1Click() {
    if (!SD->Execute()) {
        return;
    }
    if (!FreeBmp->IsValid()) {
        return;
    }
    bool saved = false;
    {
        const TWaitCursor wait;
        saved = FreeBmp->SaveToFile(QFile::encodeName(SD->FileName()).toStdString(), 0);
    }
    if (!saved) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), tr("Can't save"), QMessageBox::Ok,
                        this);
        box.exec();
    }
}

void TForm1::miClearFreeBitmapClick() {
    FreeBmp->Clear();
}

void TForm1::FreeBmpChange(TFreeObject* /*sender*/) {
    ui->miToBitmap32->setEnabled(FreeBmp->IsValid());
    PreviewBox->update();
}

void TForm1::pbBmpViewPaint() {
    QPainter painter(PreviewBox);
    const QRect client = PreviewBox->rect();
    if (FreeBmp->IsValid()) {
        TDeviceContext dc(painter, PreviewBox->Color());
        FreeBmp->Draw(&dc, TRect{client.left(), client.top(), client.left() + client.width(),
                                 client.top() + client.height()});
    } else {
        painter.fillRect(client, PreviewBox->Color());
    }
}

void TForm1::ImgView32Change() {
    ui->miToFreeBitmap->setEnabled(!ui->ImgView32->Bitmap()->Empty());
}

void TForm1::miToBitmap32Click() {
    CopyToBitmap32(FreeBmp->Image(), ui->ImgView32->Bitmap());
}

void TForm1::miToFreeBitmapClick() {
    // The holder takes the new image and releases its old one; none, from an empty
    // bitmap, it refuses.
    FreeBmp->SetImage(CreateFromBitmap32(ui->ImgView32->Bitmap()));
}

void TForm1::miClearBitmap32Click() {
    ui->ImgView32->Bitmap()->Delete();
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
