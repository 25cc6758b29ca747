#pragma once

#include "FreeBitmap.h"

#include <QObject>

#include <memory>
#include <string>
#include <thread>
#include <vector>

// Loads files into a holder while the event loop goes on: the file is read on a thread of
// its own, and the holder takes the result on the loader's thread, through
// TFreeBitmap::FinishLoad, so it ends in the state and with the events LoadFromFile gives.
// A cancelled load leaves the holder as it was. One load at a time: starting another
// cancels the one under way.
class TFreeBitmapLoader : public QObject {
    Q_OBJECT

public:
    explicit TFreeBitmapLoader(TFreeBitmap& holder, QObject* parent = nullptr);
    ~TFreeBitmapLoader() override;

    // request as for TFreeBitmap::LoadFromFile.
    void Start(const std::string& fileName, const TLoadRequest& request = {});
    // Ends the decoder at once; finished() follows with Cancelled, the holder untouched,
    // its last outcome included.
    void Cancel();
    // While held, a load that ends leaves the holder alone and waits for the release: for
    // work that reads the holder's image on another thread meanwhile. Holds count.
    void Hold();
    void Release();
    // Whether a load has ended and waits for the release.
    bool Waiting() const { return FEnded != nullptr; }

    // Whether a load that gives no image leaves the holder as it was (see FinishLoad); off
    // at first.
    void SetKeepOnFailure(bool value) { FKeepOnFailure = value; }

    bool Busy() const { return FJob != nullptr; }
    // The file being loaded, while busy.
    const std::string& FileName() const { return FFileName; }
    // From 0 to 1, while busy.
    double Progress() const;
    // The decoder at work, while there is one; for diagnostics.
    int DecoderPid() const;

Q_SIGNALS:
    // Now and then while busy, with Progress().
    void progressed(double progress);
    // Once the holder has taken the result; outcome is its LastLoadOutcome(). A cancel
    // leaves the holder alone and reports Cancelled here only.
    void finished(const TLoadOutcome& outcome);

private:
    struct TJob;
    void Done(const std::shared_ptr<TJob>& job);

    TFreeBitmap& FHolder;
    std::shared_ptr<TJob> FJob;
    int FHolds = 0;
    bool FKeepOnFailure = false;
    // A load that ended while held.
    std::shared_ptr<TJob> FEnded;
    std::string FFileName;
    // Threads of loads that were started; each ends soon after its load ends or is
    // cancelled, and is joined by the next start or the destructor once it has.
    std::vector<std::pair<std::shared_ptr<TJob>, std::thread>> FThreads;
};
