// A CMYK photo goes through both panes and is saved as PNG like any other: its pixels were
// converted to RGB as it was read, and the profile that travels with it is RGB as well.
#include "Pixmeld.h"

#include "Bitmap32.h"
#include "ColourTransform.h"
#include "FreeBitmap.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <string>

namespace {

// The profile of a PNG's iCCP chunk, inflated; empty when the file has none. Debian's
// FreeImage does not read it back.
QByteArray PngProfile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray png = file.readAll();
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        const QByteArray data = png.mid(at + 8, length);
        if (type == "iCCP") {
            // Name, its zero, the compression method, then the zlib stream.
            const qsizetype end = data.indexOf('\0');
            if (end < 0 || end + 2 > data.size())
                return {};
            QByteArray stream(4, '\0');
            qToBigEndian<quint32>(1u << 20, stream.data());
            stream += data.mid(end + 2);
            return qUncompress(stream);
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return {};
}

TEST(CmykSaveTest, ThroughBothPanesAndSavedAsPngWithAnRgbProfile) {
    TFreeBitmap holder;
    ASSERT_TRUE(holder.LoadFromFile(PIXMELD_COLOUR_FIXTURES "/rose-cmyk.jpg",
                                    TLoadRequest{.asks = WindowAsks}));
    ASSERT_TRUE(holder.LastLoadOutcome().facts.Has(FactFromCmyk));
    TBitmap32 bitmap;
    ASSERT_TRUE(CopyToBitmap32(holder.Image(), &bitmap));
    ASSERT_TRUE(holder.ReplaceImage(CreateFromBitmap32(&bitmap)));

    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("rose.png"));
    ASSERT_TRUE(holder.SaveToFile(path.toStdString()));
    const QByteArray profile = PngProfile(path);
    ASSERT_FALSE(profile.isEmpty()) << "no profile in the file";
    EXPECT_EQ(ProfileSpace(profile), TProfileSpace::Rgb);
}

} // namespace
