/*
 * Looks up screen colour profiles in properties of the X root window and keeps them until the
 * server reports a change. ForScreen picks a property name, Read fetches its bytes and Atom turns
 * the name into the number X uses. Both results are cached, so repeated lookups need no round trip
 * to the server. The native event filter compares notifications with those two caches, drops the
 * stale profile and emits changed, after which the next ForScreen reads afresh.
 */
#include "DisplayProfile.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QString>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Profiles are tens of kilobytes; a property larger than this is not one.
constexpr std::uint32_t kLongestProfile = 16 * 1024 * 1024;

} // namespace

TDisplayProfiles& TDisplayProfiles::Instance() {
    // Goes with the application, which owns the X connection it reads; a later application
    // gets one of its own.
    static QPointer<TDisplayProfiles> instance;
    // The QPointer turns null when the application deletes its child, which is what makes a new
    // instance here.
    if (!instance) {
        instance = new TDisplayProfiles();
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

TDisplayProfiles::TDisplayProfiles() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Without an X connection FConnection stays null, and ForScreen then answers empty before
    // anything touches the server.
    if (!x11 || !x11->connection()) {
        return;
    }
    auto* connection = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) {
        return;
    }
    FConnection = connection;
    FRoot = screens.data->root;
    // Qt already asks for the root window's property changes; they come through here.
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Monitors come and go, and with them the numbers of their profiles.
    const auto renumbered = [this] {
        // Cleared before the signal, so that a slot calling ForScreen reads again. The atoms stay,
        // since a name keeps its number.
        FProfiles.clear();
        Q_EMIT changed();
    };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, renumbered);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, renumbered);
}

quint32 TDisplayProfiles::Atom(const QByteArray& name) {
    const auto found = FAtoms.constFind(name);
    if (found != FAtoms.constEnd()) {
        return *found;
    }
    auto* connection = static_cast<xcb_connection_t*>(FConnection);
    // The 0 asks the server to create a missing atom, so a property first set later can still be
    // matched by number.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    const quint32 atom = reply ? reply->atom : 0;
    FAtoms.insert(name, atom);
    return atom;
}

QByteArray TDisplayProfiles::Read(const QByteArray& atomName) {
    const auto known = FProfiles.constFind(atomName);
    if (known != FProfiles.constEnd()) {
        return *known;
    }
    QByteArray profile;
    const quint32 atom = Atom(atomName);
    if (atom != 0) {
        auto* connection = static_cast<xcb_connection_t*>(FConnection);
        // The length is counted in 32-bit units, so 16 MiB is asked for as 4194304.
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection, 0, FRoot, atom, XCB_ATOM_CARDINAL, 0, kLongestProfile / 4);
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &std::free);
        // A missing property has format 0, and one over the limit leaves bytes_after above 0; both
        // give an empty profile.
        if (reply && reply->format == 8 && reply->bytes_after == 0) {
            const int length = xcb_get_property_value_length(reply.get());
            profile =
                QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        }
    }
    // Empty results are kept too: nativeEventFilter ignores names that are not in this cache.
    FProfiles.insert(atomName, profile);
    return profile;
}

QByteArray TDisplayProfiles::ForScreen(const QScreen* screen) {
    if (!FConnection) {
        return {};
    }
    // The n-th monitor's own profile where it has one; monitor 0 has no suffix.
    const qsizetype index = screen ? QGuiApplication::screens().indexOf(screen) : 0;
    // A screen not in the list has index -1 and, like monitor 0, takes the name without suffix.
    if (index > 0) {
        const QByteArray own = Read("_ICC_PROFILE_" + QByteArray::number(index));
        if (!own.isEmpty()) {
            return own;
        }
    }
    return Read("_ICC_PROFILE");
}

bool TDisplayProfiles::nativeEventFilter(const QByteArray& eventType, void* message,
                                         qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masked off, 156 counts as 28, the property
    // notification.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->window != FRoot) {
        return false;
    }
    for (auto it = FAtoms.constBegin(); it != FAtoms.constEnd(); ++it) {
        if (it.value() == notify->atom && FProfiles.contains(it.key())) {
            FProfiles.remove(it.key());
            Q_EMIT changed();
            // Slots may call ForScreen and add to FAtoms, so the iterator must not be used after
            // the signal.
            break;
        }
    }
    return false;
}
