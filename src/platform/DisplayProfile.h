#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QHash>
#include <QObject>

class QScreen;

// The ICC profiles of the screens, as a colour manager publishes them on X11: the root
// window's _ICC_PROFILE_n for the n-th monitor, else _ICC_PROFILE. Empty (sRGB) where there
// is none, and on any other window system (Wayland, offscreen). Changes are followed.
class TDisplayProfiles : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // The one for the application; made on first use, after the QGuiApplication.
    static TDisplayProfiles& Instance();

    QByteArray ForScreen(const QScreen* screen);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // A screen's profile was set, changed or removed.
    void changed();

private:
    TDisplayProfiles();
    QByteArray Read(const QByteArray& atomName);
    quint32 Atom(const QByteArray& name);

    void* FConnection = nullptr;
    quint32 FRoot = 0;
    QHash<QByteArray, quint32> FAtoms;
    // By atom name; read once until the property changes.
    QHash<QByteArray, QByteArray> FProfiles;
};
