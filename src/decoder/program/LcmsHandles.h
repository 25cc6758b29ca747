// Decoder process: owners of lcms2's handles.
#pragma once

#include <lcms2.h>

#include <memory>

// Sole owners of lcms2's handles.
struct TLcmsContextCloser {
    void operator()(void* context) const { cmsDeleteContext(static_cast<cmsContext>(context)); }
};
// Declare the context before the profiles and transforms made in it, as Canonical does: locals are
// destroyed in reverse order, so it is deleted last.
struct TLcmsProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TLcmsTransformCloser {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TLcmsContext = std::unique_ptr<void, TLcmsContextCloser>;
using TLcmsProfile = std::unique_ptr<void, TLcmsProfileCloser>;
using TLcmsTransform = std::unique_ptr<void, TLcmsTransformCloser>;
