#include "FreeBitmapLoader.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <utility>

struct TFreeBitmapLoader::TJob {
    std::string fileName;
    TLoadRequest request;
    TDecodeControl control;
    TDecodeResult result;
    std::atomic<bool> ended{false};
    // Guards the loader's address against its destruction while the thread reports.
    std::mutex lock;
    TFreeBitmapLoader* loader = nullptr;
    // The progress last reported to the loader, so that it hears of changes only.
    double reported = -1;

    // Runs f on the loader's thread, unless the loader has gone or moved on.
    template <typename F> void Post(F f) {
        std::lock_guard guard(lock);
        if (loader)
            QMetaObject::invokeMethod(loader, std::move(f), Qt::QueuedConnection);
    }
};

TFreeBitmapLoader::TFreeBitmapLoader(TFreeBitmap& holder, QObject* parent)
    : QObject(parent), FHolder(holder) {}

TFreeBitmapLoader::~TFreeBitmapLoader() {
    for (auto& [job, thread] : FThreads) {
        {
            std::lock_guard guard(job->lock);
            job->loader = nullptr;
        }
        job->control.Cancel();
        thread.join();
    }
}

void TFreeBitmapLoader::Start(const std::string& fileName, const TLoadRequest& request) {
    Cancel();
    // Threads whose load has ended have nothing left to do.
    for (auto it = FThreads.begin(); it != FThreads.end();) {
        if (it->first->ended) {
            it->second.join();
            it = FThreads.erase(it);
        } else {
            ++it;
        }
    }
    auto job = std::make_shared<TJob>();
    job->fileName = fileName;
    job->request = request;
    job->loader = this;
    FJob = job;
    FFileName = fileName;
    job->control.onProgress = [this, job = job.get()](double progress) {
        // A percent at a time is all a person can see.
        if (progress < job->reported + 0.01 && progress < 1)
            return;
        job->reported = progress;
        job->Post([this, job] {
            if (FJob.get() == job)
                Q_EMIT progressed(job->control.Progress());
        });
    };
    std::thread thread([this, job] {
        job->result =
            DecodeFile(job->fileName, job->request, TDecoderLimits::Defaults(), &job->control);
        job->ended = true;
        job->Post([this, job] { Done(job); });
    });
    FThreads.emplace_back(job, std::move(thread));
}

void TFreeBitmapLoader::Cancel() {
    if (!FJob)
        return;
    const std::shared_ptr<TJob> job = std::exchange(FJob, nullptr);
    job->control.Cancel();
    // The thread's report is of no interest now; the holder learns of the cancel at once.
    {
        std::lock_guard guard(job->lock);
        job->loader = nullptr;
    }
    // The holder stays exactly as it was, its last outcome included.
    TLoadOutcome cancelled;
    cancelled.status = TLoadStatus::Cancelled;
    cancelled.facts.format = FreeImage_GetFIFFromFilename(job->fileName.c_str());
    FFileName.clear();
    Q_EMIT finished(cancelled);
}

double TFreeBitmapLoader::Progress() const {
    return FJob ? FJob->control.Progress() : 0.0;
}

int TFreeBitmapLoader::DecoderPid() const {
    return FJob ? FJob->control.DecoderPid() : -1;
}

void TFreeBitmapLoader::Hold() {
    ++FHolds;
}

void TFreeBitmapLoader::Release() {
    if (--FHolds == 0 && FEnded)
        Done(std::exchange(FEnded, nullptr));
}

void TFreeBitmapLoader::Done(const std::shared_ptr<TJob>& job) {
    if (job != FJob)
        return;
    if (FHolds > 0) {
        FEnded = job;
        return;
    }
    FJob = nullptr;
    FFileName.clear();
    FHolder.FinishLoad(std::move(job->result), FKeepOnFailure);
    Q_EMIT finished(FHolder.LastLoadOutcome());
}
